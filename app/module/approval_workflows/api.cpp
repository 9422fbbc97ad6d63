// The approval workflows group in the API document: words, bodies from the request records,
// answers from the workflows and steps tables.
#include <boost/json.hpp>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/module/approval_workflows/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace approval_workflows {

// Gives the document one entry per Describe call; it mounts no route and runs no handler, so an
// edit here changes what readers are told and not what the server does. A path, message or rule
// that changes in the routes has to be changed here as well.
void DescribeApprovalWorkflowsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ApprovalWorkflows";
  // Both schemas are built from the table definitions, so they follow the columns. The workflow
  // schema is reused for single answers, list items and the workflow half of the with-steps
  // answer.
  const auto workflow = apidoc::TableSchema(db::approval_workflows_table);
  const auto steps =
      boost::json::object{{"type", "array"}, {"items", apidoc::TableSchema(db::approval_workflow_steps_table)}};
  // The two text filters match part of a value, while the two flags take only true or false. A
  // request with isActive=yes is therefore not refused: the flag sets no filter and the list comes
  // back as if it were absent.
  std::vector<apidoc::Param> query{{"name", "string", "contained in the value, ignoring case"},
                                   {"description", "string", "contained in the value, ignoring case"},
                                   {"isActive", "boolean", "true or false; anything else sets no filter"},
                                   {"isDefault", "boolean", "true or false; anything else sets no filter"}};
  // The paging parameters go after the four filters, which keeps the route's own parameters first
  // in the list.
  for (auto& p : apidoc::PagingParams()) query.push_back(p);

  // Designated initializers have to follow the order in which the members are declared, so a new
  // one must be put in its place and not at the end. The answer is an array of workflows, and
  // paged marks it as one page of a longer list.
  docs.Describe("GET", "/approval-workflows/",
                {.tag = tag, .summary = "List approval workflows",
                 .description = "Lists the tenant's active workflows with their steps, filtered by name, "
                                "description, isActive and isDefault, one page at a time.",
                 .query = query, .data = boost::json::object{{"type", "array"}, {"items", workflow}}, .paged = true,
                 .message = "ApprovalWorkflows list successfully retrieved"});
  // The smallest id matters because several defaults can exist at once: PUT /:id with isDefault
  // true adds one without clearing the rest. With workflows 3 and 7 both marked, this route shows
  // 3.
  docs.Describe("GET", "/approval-workflows/default",
                {.tag = tag, .summary = "Show the default workflow",
                 .description = "The tenant's active default workflow with the smallest id, with its steps.",
                 .data = workflow, .message = "Default ApprovalWorkflows successfully retrieved"});
  docs.Describe("GET", "/approval-workflows/:id",
                {.tag = tag, .summary = "Show an approval workflow",
                 .description = "The tenant's active workflow with its steps.", .data = workflow,
                 .message = "ApprovalWorkflows successfully retrieved"});
  // Boost.JSON reads a nested brace list as an object when every element is a pair that starts
  // with a string. That makes properties an object with the keys workflow and steps, not an array
  // of pairs.
  docs.Describe("GET", "/approval-workflows/:id/with-steps",
                {.tag = tag, .summary = "Show a workflow and its steps",
                 .description = "The tenant's active workflow and all its steps by order, each with its workflow "
                                "and required level.",
                 .data = boost::json::object{{"type", "object"},
                                             {"properties", {{"workflow", workflow}, {"steps", steps}}}},
                 .message = "ApprovalWorkflows with steps successfully retrieved"});
  // WithBody takes the body's schema from the record type named in its angle brackets and the rest
  // from the entry passed to it. For a list of three steps, the second may say order 2 or give
  // none.
  docs.Describe("POST", "/approval-workflows/",
                WithBody<ApprovalWorkflowsCreateRequest>(
                    {.tag = tag, .summary = "Create an approval workflow",
                     .description = "Checks the steps (numbered 1..n in list order; a step may leave its order "
                                    "out) and stores the workflow with its steps in one transaction. Each step's "
                                    "level must be a level of the tenant.",
                     .data = workflow, .message = "ApprovalWorkflows successfully created"}));
  docs.Describe("POST", "/approval-workflows/with-steps",
                WithBody<ApprovalWorkflowsWithStepsCreateRequest>(
                    {.tag = tag, .summary = "Create a workflow with steps",
                     .description = "As POST /approval-workflows, with at least one step required.",
                     .data = workflow, .message = "ApprovalWorkflows with steps successfully created"}));
  docs.Describe("PUT", "/approval-workflows/:id",
                WithBody<ApprovalWorkflowsUpdateRequest>(
                    {.tag = tag, .summary = "Update an approval workflow",
                     .description = "Writes the body's fields to the tenant's active workflow; isDefault true adds "
                                    "a default without clearing others; isActive false is refused while active "
                                    "approval flows run through the workflow.",
                     .message = "ApprovalWorkflows successfully updated"}));
  // The order told here matters to callers: steps are checked before anything is written, and
  // fields and steps change in one transaction, so a refused request leaves the old steps in
  // place.
  docs.Describe("PUT", "/approval-workflows/:id/with-steps",
                WithBody<ApprovalWorkflowsWithStepsUpdateRequest>(
                    {.tag = tag, .summary = "Replace a workflow's steps",
                     .description = "Checks the steps first, then writes the workflow's fields and replaces all its "
                                    "steps (numbered 1..n) in one transaction; refused while active approval flows "
                                    "run through the workflow.",
                     .message = "ApprovalWorkflows with steps successfully updated"}));
  // Unlike isDefault true in PUT /:id, this leaves the tenant with a single default. It takes no
  // body, so the entry is passed without WithBody.
  docs.Describe("PUT", "/approval-workflows/:id/set-default",
                {.tag = tag, .summary = "Make a workflow the default",
                 .description = "Clears the tenant's other defaults and sets this one, in one transaction.",
                 .message = "ApprovalWorkflows successfully set as default"});
  docs.Describe("PUT", "/approval-workflows/:id/activate",
                {.tag = tag, .summary = "Activate a workflow",
                 .description = "Activates the tenant's workflow when its steps are numbered 1..n and complete.",
                 .message = "ApprovalWorkflows successfully activated"});
  docs.Describe("PUT", "/approval-workflows/:id/deactivate",
                {.tag = tag, .summary = "Deactivate a workflow",
                 .description = "Deactivates the workflow unless it is the tenant's default or active approval "
                                "flows run through it.",
                 .message = "ApprovalWorkflows successfully deactivated"});
  // Described with the same effect and the same two refusals as deactivate; only the method, path
  // and message differ.
  docs.Describe("DELETE", "/approval-workflows/:id",
                {.tag = tag, .summary = "Delete an approval workflow",
                 .description = "Deactivates the workflow unless it is the tenant's default or active approval "
                                "flows run through it.",
                 .message = "ApprovalWorkflows successfully deleted"});
}

}  // namespace approval_workflows

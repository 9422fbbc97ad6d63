// The approval workflow steps group in the API document: words, bodies from the request records,
// answers from the steps table.
#include <boost/json.hpp>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/module/approval_workflow_steps/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace approval_workflow_steps {

// Builds the shared schemas and the query list first, then adds one entry per route under its full
// path; nothing is mounted here. Register in the controller gives the same summaries, descriptions
// and messages beside its handlers, so a change of wording belongs in both places.
void DescribeApprovalWorkflowStepsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ApprovalWorkflowSteps";
  // The step schema comes from the table's own declaration, so the documented answer follows the
  // columns rather than a list kept by hand.
  const auto step = apidoc::TableSchema(db::approval_workflow_steps_table);
  const auto steps = boost::json::object{{"type", "array"}, {"items", step}};
  // These five names have to match the keys of the controller's filter list, which is what reads
  // the query. The numeric ones filter there from 1 upwards, so workflowId=0 narrows nothing.
  std::vector<apidoc::Param> query{{"workflowId", "integer", "equal to the value; text that is no number is ignored"},
                                   {"userLevelId", "integer", "equal to the value; text that is no number is ignored"},
                                   {"stepOrder", "integer", "equal to the value; text that is no number is ignored"},
                                   {"stepName", "string", "contained in the value, ignoring case"},
                                   {"isActive", "boolean", "true or false; anything else sets no filter"}};
  // Paging parameters go after the filters, so that this one list can be handed over whole as the
  // route's query.
  for (auto& p : apidoc::PagingParams(false)) query.push_back(p);

  // Of the three list routes this is the one marked as paged; the lists by workflow and by level
  // answer with all their rows at once.
  docs.Describe("GET", "/approval-workflow-steps/",
                {.tag = tag, .summary = "List workflow steps",
                 .description = "The tenant's steps ordered by workflow then position, filtered by workflow, "
                                "required level, position, name and isActive, one page at a time.",
                 .query = query, .data = steps, .paged = true,
                 .message = "ApprovalWorkflowSteps list successfully retrieved"});
  docs.Describe("GET", "/approval-workflow-steps/:id",
                {.tag = tag, .summary = "Show a step",
                 .description = "The tenant's step with its workflow and required level.", .data = step,
                 .message = "ApprovalWorkflowSteps successfully retrieved"});
  // WithBody takes the request type as its template argument, so the documented body follows the
  // record and its rules, while the braces supply the rest of the entry.
  docs.Describe("POST", "/approval-workflow-steps/",
                WithBody<CreateApprovalWorkflowStepsRequest>(
                    {.tag = tag, .summary = "Add a step",
                     .description = "Adds a step at a free position of the tenant's active workflow; its level must "
                                    "be a level of the tenant.",
                     .data = step, .message = "ApprovalWorkflowSteps successfully created"}));
  // No data is given because the answer carries none: a client that needs the changed step has to
  // read it again.
  docs.Describe("PUT", "/approval-workflow-steps/:id",
                WithBody<UpdateApprovalWorkflowStepsRequest>(
                    {.tag = tag, .summary = "Update a step",
                     .description = "Writes the present fields; a new position must be free, and a step at which "
                                    "active approval flows stand keeps its position.",
                     .message = "ApprovalWorkflowSteps successfully updated"}));
  // Deleting position 2 of 1, 2, 3 leaves 1 and 3, and a later POST may take 2 again.
  docs.Describe("DELETE", "/approval-workflow-steps/:id",
                {.tag = tag, .summary = "Delete a step",
                 .description = "Removes the step unless active approval flows stand at it; the other steps keep "
                                "their positions.",
                 .message = "ApprovalWorkflowSteps successfully deleted"});
  docs.Describe("GET", "/approval-workflow-steps/workflow/:workflowId",
                {.tag = tag, .summary = "Steps of a workflow",
                 .description = "All steps of the tenant's active workflow by position.", .data = steps,
                 .message = "ApprovalWorkflowSteps by workflow successfully retrieved"});
  // The path says role, but the number is compared with the user level that a step requires.
  docs.Describe("GET", "/approval-workflow-steps/role/:roleId",
                {.tag = tag, .summary = "Steps of a level",
                 .description = "The tenant's active steps that require the level, by workflow then position.",
                 .data = steps, .message = "ApprovalWorkflowSteps by role successfully retrieved"});
  // Neither data nor a success message is described, since the call has no successful outcome.
  docs.Describe("POST", "/approval-workflow-steps/bulk",
                WithBody<BulkCreateApprovalWorkflowStepsRequest>(
                    {.tag = tag, .summary = "Check a batch of steps",
                     .description = "Checks 1 to 20 new steps; stores none and always fails (\"BulkCreate method not "
                                    "implemented yet\" when every step passes)."}));
  // Two steps can trade positions in one such request, which single updates cannot do directly
  // because each target is still held by the other step.
  docs.Describe("PUT", "/approval-workflow-steps/workflow/:workflowId/reorder",
                WithBody<ReorderApprovalWorkflowStepsRequest>(
                    {.tag = tag, .summary = "Renumber steps",
                     .description = "Gives the named steps their new positions in one transaction; positions stay "
                                    "distinct across the workflow, and a step at which active approval flows stand "
                                    "keeps its position.",
                     .message = "ApprovalWorkflowSteps successfully reordered"}));
}

}  // namespace approval_workflow_steps

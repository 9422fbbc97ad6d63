// The approval flows' group in the API document.
#include <boost/json.hpp>

#include "app/database/entity/article_approval_flows.hpp"
#include "app/module/article_approval_flows/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_approval_flows {

// Adds the descriptions one route at a time; it registers no handlers, so the paths, parameters
// and flags here have to be kept in step with what the module's Register adds. A route that
// changes there without changing here leaves the document telling clients something else.
void DescribeArticleApprovalFlowsRoutes(apidoc::Document& docs) {
  using apidoc::Operation;
  using apidoc::Param;
  using apidoc::WithBody;
  const std::string tag = "ArticleApprovalFlows";
  const std::string base = "/article-approval-flows";
  // Both schemas come from the table definitions, so the documented columns follow the entities
  // and need no second list here.
  const auto flow = apidoc::TableSchema(db::article_approval_flows_table);
  const auto log = apidoc::TableSchema(db::article_approval_step_logs_table);
  // Wraps one row's schema as an array schema: the flow schema becomes {"type": "array", "items":
  // flow}.
  auto list = [](const boost::json::value& item) { return boost::json::object{{"type", "array"}, {"items", item}}; };
  // Takes the route's own parameters by value and appends the shared paging ones, so own
  // parameters come first; an empty list yields paging alone.
  auto paging = [](std::vector<Param> params) {
    for (auto& p : apidoc::PagingParams(false)) params.push_back(p);
    return params;
  };
  // Starts with a space because it is glued to descriptions that end in a full stop.
  const std::string refusal =
      " Refusals answer 500 with their reason: the flow is not pending, the user's level is not the one the "
      "current step requires, or the user submitted the flow.";

  // workflowId differs from the other ids: 0 is a real filter value there, while articleId=0
  // filters nothing. By the wording of dateTo, a flow submitted at 09:00 on the named day is
  // already outside the range.
  docs.Describe("GET", base + "/",
                {.tag = tag, .summary = "List approval flows",
                 .description = "The tenant's flows with article, workflow, submitter and step logs, newest "
                                "submission first.",
                 .query = paging({{"articleId", "integer", "the article; 0 or text that is no number: no filter"},
                                  {"workflowId", "integer", "the workflow (0 included)"},
                                  {"statusId", "integer", "1 in progress, 2 approved, 3 rejected, 4 revision requested"},
                                  {"submittedBy", "integer", "the submitting user"},
                                  {"currentStep", "integer", "the position the flow waits at"},
                                  {"dateFrom", "string", "submitted at or after this day (yyyy-mm-dd)"},
                                  {"dateTo", "string", "submitted at or before the first instant of this day"}}),
                 .data = list(flow), .paged = true, .message = "ArticleApprovalFlows list successfully retrieved"});
  // Marked bearer because the queue depends on the acting user's level, which the handler takes
  // from the token's user and not from a parameter.
  docs.Describe("GET", base + "/my-queue",
                {.tag = tag, .summary = "My approval queue",
                 .description = "Active flows waiting at a step that requires the acting user's level, oldest "
                                "submission first.",
                 .query = paging({{"includePreview", "boolean", "accepted; changes nothing"},
                                  {"urgentOnly", "boolean", "accepted; changes nothing"}}),
                 .data = list(flow), .paged = true, .message = "My approval queue successfully retrieved",
                 .bearer = true});
  // Shares the row schema of /my-queue but offers paging only, without the two flags.
  docs.Describe("GET", base + "/pending",
                {.tag = tag, .summary = "Pending approvals",
                 .description = "The acting user's queue, as /my-queue.", .query = paging({}), .data = list(flow),
                 .paged = true, .message = "Pending approvals successfully retrieved", .bearer = true});
  // The rows are step logs, not flows, hence the other schema. No bearer mark: the handler asks
  // for the tenant and the article but not for an acting user.
  docs.Describe("GET", base + "/history",
                {.tag = tag, .summary = "An article's approval history",
                 .description = "The step-log rows of every flow of the article, newest first.",
                 .query = paging({{"articleId", "integer", "the article; absent: no rows"}}), .data = list(log),
                 .paged = true, .message = "Approval history successfully retrieved"});
  // Carries no data schema, as the handler replies without data; the bearer mark stays because it
  // still resolves the acting user.
  docs.Describe("GET", base + "/dashboard-stats",
                {.tag = tag, .summary = "Dashboard statistics", .description = "Needs an acting user; no figures yet.",
                 .message = "Dashboard statistics successfully retrieved", .bearer = true});
  docs.Describe("GET", base + "/workload-stats",
                {.tag = tag, .summary = "Workload statistics", .description = "No figures yet.",
                 .message = "Workload statistics successfully retrieved"});
  docs.Describe("GET", base + "/analytics",
                {.tag = tag, .summary = "Approval analytics", .description = "No figures yet.",
                 .message = "Approval analytics successfully retrieved"});
  // A single object, so the flow schema stands bare, without list() or paging.
  docs.Describe("GET", base + "/:id",
                {.tag = tag, .summary = "Show an approval flow",
                 .description = "One flow of the tenant with article, workflow, submitter and step logs.", .data = flow,
                 .message = "ArticleApprovalFlows successfully retrieved"});
  // WithBody ties the operation to the request record. Passing over stops at the first step that
  // does not qualify: for a submitter of level id 3 and steps requiring 5, 2 and 4, step 1 is
  // passed over and the flow waits at step 2, although step 3 also requires a higher id.
  docs.Describe("POST", base + "/submit",
                WithBody<SubmitForApprovalRequest>(
                    {.tag = tag, .summary = "Submit an article for approval",
                     .description = "Opens a flow through the given workflow (else the tenant's default) and passes "
                                    "over the leading steps whose required level id is above the submitter's; a "
                                    "flow whose every step is passed over is approved at once. An article with an "
                                    "active flow is refused.",
                     .data = flow, .message = "Article successfully submitted for approval", .bearer = true}));
  // No data schema: the reply only confirms the move, so a client that wants the new position
  // reads the flow again.
  docs.Describe("PUT", base + "/:id/approve",
                WithBody<ApprovalActionRequest>(
                    {.tag = tag, .summary = "Approve the current step",
                     .description = "Moves the flow to the next active step, or approves and publishes the article "
                                    "after the last." + refusal,
                     .message = "Article successfully approved", .bearer = true}));
  docs.Describe("PUT", base + "/:id/reject",
                WithBody<RejectionRequest>({.tag = tag, .summary = "Reject the article",
                                            .description = "Ends the flow as rejected." + refusal,
                                            .message = "Article successfully rejected", .bearer = true}));
  // The kept position serves as information while the flow waits: one sent back at step 3 still
  // shows 3, and resubmitting then starts it at step 1 again.
  docs.Describe("PUT", base + "/:id/request-revision",
                WithBody<RevisionRequest>(
                    {.tag = tag, .summary = "Request a revision",
                     .description = "Sends an in-progress flow back to its author, keeping its position." + refusal,
                     .message = "Revision successfully requested", .bearer = true}));
  // Leaves out the shared refusal text, which speaks of an approver's level; the resubmit handler
  // passes no level to the service.
  docs.Describe("PUT", base + "/:id/resubmit",
                WithBody<ResubmitRequest>(
                    {.tag = tag, .summary = "Resubmit after revision",
                     .description = "Restarts a flow waiting for revision at step 1; the message is not kept.",
                     .message = "Article successfully resubmitted", .bearer = true}));
}

}  // namespace article_approval_flows

// The step logs' group in the API document.
#include <boost/json.hpp>

#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/module/article_approval_step_logs/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_approval_step_logs {

// Enters the group's routes in the document one Describe call at a time, after building the
// schemas and parameter lists they share. Register in controller.cpp gives the same summaries,
// descriptions and messages to its g.Add calls, so a change to a route's texts or parameters has
// to be made in both places.
void DescribeArticleApprovalStepLogsRoutes(apidoc::Document& docs) {
  using apidoc::Param;
  using apidoc::WithBody;
  const std::string tag = "ArticleApprovalStepLogs";
  const std::string base = "/article-approval-step-logs";
  // Derived from the table definition instead of being written out, so the row's shape is not
  // repeated here.
  const auto log = apidoc::TableSchema(db::article_approval_step_logs_table);
  // Nests the row schema under "items", so a list answer and a single-row answer describe the same
  // row.
  const boost::json::value list = boost::json::object{{"type", "array"}, {"items", log}};
  // Names no properties: the service methods behind the statistics and workload routes return an
  // empty object.
  const boost::json::value object = boost::json::object{{"type", "object"}};
  // Leaves the fourth member of Param at its default; the "reason" of auto-approve is the one
  // parameter here that sets it to true.
  auto number = [](const char* name, const char* what) { return Param{name, "integer", what}; };
  // The same seven keys, in the same order, as the filters vector in controller.cpp that reads the
  // query. A key renamed on one side alone would be documented but not read, or read but not
  // documented.
  std::vector<Param> query{number("approvalFlowId", "the flow"), number("stepId", "the step order"),
                           number("actionById", "the acting user"),
                           number("statusId", "accepted; the rows carry no approval status"),
                           {"isUrgent", "boolean", "accepted; the rows carry no such mark"},
                           {"actionDateFrom", "string", "processed at or after (a date, or a date and time)"},
                           {"actionDateTo", "string", "processed at or before (a date, or a date and time)"}};
  // Has to run before the first Describe call, because `.query = query` copies the vector as it
  // stands at that moment.
  for (auto& p : apidoc::PagingParams()) query.push_back(p);

  // The one route here marked as paged. The other row lists get no paging parameters, and their
  // handlers reply without a pagination part.
  docs.Describe("GET", base + "/",
                {.tag = tag, .summary = "List step logs",
                 .description = "The tenant's step logs with their flow, approver and level.", .query = query,
                 .data = list, .paged = true, .message = "ArticleApprovalStepLogs list successfully retrieved"});
  docs.Describe("GET", base + "/pending",
                {.tag = tag, .summary = "Pending approvals", .description = "No rows yet.",
                 .query = {number("user_id", "the user"), number("role_id", "the role")}, .data = list, .message = "Pending approvals successfully retrieved"});
  docs.Describe("GET", base + "/overdue",
                {.tag = tag, .summary = "Overdue approvals", .description = "No rows yet.",
                 .query = {number("user_id", "the user")}, .data = list,
                 .message = "Overdue approvals successfully retrieved"});
  // from_date and to_date have no stated form because the handler passes them on as text, unlike
  // actionDateFrom and actionDateTo, which go through ParseQueryTime.
  docs.Describe("GET", base + "/history",
                {.tag = tag, .summary = "Approval history", .description = "No rows yet.",
                 .query = {number("article_id", "the article"), number("user_id", "the user"),
                           {"from_date", "string", "from"}, {"to_date", "string", "to"}},
                 .data = list, .message = "Approval history successfully retrieved"});
  docs.Describe("GET", base + "/stats",
                {.tag = tag, .summary = "Approval statistics", .description = "No figures yet.",
                 .query = {{"from_date", "string", "from"}, {"to_date", "string", "to"},
                           number("workflow_id", "the workflow")},
                 .data = object, .message = "Approval statistics successfully retrieved"});
  docs.Describe("GET", base + "/:id",
                {.tag = tag, .summary = "Show a step log", .description = "One log of the tenant.", .data = log,
                 .message = "ArticleApprovalStepLogs successfully retrieved"});
  // WithBody names the record type that the POST handler also parses, so the documented body and
  // the accepted one come from the same type.
  docs.Describe("POST", base + "/",
                WithBody<ArticleApprovalStepLogsCreateRequest>(
                    {.tag = tag, .summary = "Create a step log",
                     .description = "A \"pending\" log of a flow of the tenant at the position workflowStepId, "
                                    "carrying the level that step requires.",
                     .data = log, .message = "ArticleApprovalStepLogs successfully created"}));
  // No data schema is given because the handler replies without data; a client that needs the
  // changed row reads it with GET /:id.
  docs.Describe("PUT", base + "/:id",
                WithBody<ArticleApprovalStepLogsUpdateRequest>(
                    {.tag = tag, .summary = "Change a step log",
                     .description = "Marks the log \"updated\" now, with the approver and comments when given.",
                     .message = "ArticleApprovalStepLogs successfully updated"}));
  docs.Describe("DELETE", base + "/:id",
                {.tag = tag, .summary = "Delete a step log", .description = "Removes the log for good.",
                 .message = "ArticleApprovalStepLogs successfully deleted"});
  docs.Describe("GET", base + "/flow/:flow_id",
                {.tag = tag, .summary = "A flow's step logs", .description = "By step order, then oldest first.",
                 .data = list, .message = "ArticleApprovalStepLogs by approval flow successfully retrieved"});
  docs.Describe("GET", base + "/step/:step_id",
                {.tag = tag, .summary = "A step's logs", .description = "No rows yet.", .data = list,
                 .message = "ArticleApprovalStepLogs by workflow step successfully retrieved"});
  docs.Describe("GET", base + "/approver/:user_id",
                {.tag = tag, .summary = "An approver's logs", .description = "No rows yet.", .data = list,
                 .message = "ArticleApprovalStepLogs by approver successfully retrieved"});
  // bearer is set on this route and on bulk-process, the two whose handlers compare the body's
  // userId with the acting user.
  docs.Describe("POST", base + "/:id/process",
                WithBody<ProcessApprovalRequest>(
                    {.tag = tag, .summary = "Process a step log",
                     .description = "Records a \"pending\" log as approved by userId, who must be the acting user; "
                                    "changes no flow.",
                     .message = "Approval processed successfully", .bearer = true}));
  // All or nothing: with logIds 4, 5 and 6, a refusal of 5 leaves 4 and 6 unprocessed too. The
  // record's rules limit the list to 50 ids.
  docs.Describe("POST", base + "/bulk-process",
                WithBody<BulkProcessApprovalRequest>(
                    {.tag = tag, .summary = "Process several step logs",
                     .description = "Processes every log of logIds, or none when one of them may not be processed.",
                     .message = "Approvals processed successfully", .bearer = true}));
  // The reason travels in the query string, so there is no WithBody here. The handler answers 400
  // when it is empty.
  docs.Describe("POST", base + "/:id/auto-approve",
                {.tag = tag, .summary = "Auto-approve a step log",
                 .description = "Records the log as approved with the reason; the approver is kept.",
                 .query = {{"reason", "string", "the reason", true}}, .message = "Step auto approved successfully"});
  // include_stats is optional; the handler treats a missing value as false.
  docs.Describe("GET", base + "/user/:user_id/workload",
                {.tag = tag, .summary = "A user's workload", .description = "No figures yet.",
                 .query = {{"include_stats", "boolean", "\"true\" asks for figures"}}, .data = object,
                 .message = "User workload successfully retrieved"});
}

}  // namespace article_approval_step_logs

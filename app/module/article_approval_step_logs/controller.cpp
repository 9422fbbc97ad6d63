/*
 * Turns HTTP requests for approval step logs into calls on the service and its results into JSON
 * replies. At start-up the request records get their field rules and the list gets its filters;
 * Register then mounts each route together with its description. A handler first reads the path
 * id, then the body or query, then calls the service with the request's tenant, and replies last.
 * Input errors and a wrong acting user leave by a thrown response::Error, so the service is not
 * reached. The handlers share the module's service by reference and keep no state between
 * requests.
 */
#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/module/article_approval_step_logs/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/status.hpp"

namespace article_approval_step_logs {

// The request records' field lists, compiled once here.

using C = ArticleApprovalStepLogsCreateRequest;
// Each entry ties a struct member to the JSON key clients send and to its rules, so the key
// strings are part of the interface and can't be renamed freely. The members without "required"
// are the std::optional ones, which keeps "not sent" apart from zero or an empty text.
const validator::Record<C> C::fields = validator::record<C>(
    "ArticleApprovalStepLogsCreateRequest",
    validator::field(&C::article_approval_flow_id, "articleApprovalFlowId", "required"),
    validator::field(&C::workflow_step_id, "workflowStepId", "required"),
    validator::field(&C::approver_user_id, "approverUserId").Refers("users"),
    validator::field(&C::approval_status_id, "approvalStatusId", "required"),
    validator::field(&C::comments, "comments", "omitempty,max=1000"), validator::field(&C::approved_at, "approvedAt"),
    validator::field(&C::due_date, "dueDate"), validator::field(&C::is_auto_approved, "isAutoApproved"));

using U = ArticleApprovalStepLogsUpdateRequest;
// No entry says "required", so a body may carry just the values it wants to change. Comments keep
// the same limit of 1000 as on creation.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleApprovalStepLogsUpdateRequest", validator::field(&U::approver_user_id, "approverUserId").Refers("users"),
    validator::field(&U::approval_status_id, "approvalStatusId"),
    validator::field(&U::comments, "comments", "omitempty,max=1000"), validator::field(&U::approved_at, "approvedAt"),
    validator::field(&U::due_date, "dueDate"), validator::field(&U::is_auto_approved, "isAutoApproved"));

using Process = ProcessApprovalRequest;
// userId is required because the handler compares it with the acting user before anything is
// processed.
const validator::Record<Process> Process::fields = validator::record<Process>(
    "ProcessApprovalRequest", validator::field(&Process::user_id, "userId", "required").Refers("users"),
    validator::field(&Process::status_id, "statusId", "required"),
    validator::field(&Process::approval_status_id, "approvalStatusId", "required"),
    validator::field(&Process::comments, "comments", "omitempty,max=1000"));

using Bulk = BulkProcessApprovalRequest;
// Rules before "dive" apply to the list and rules after it to each element: 1 to 50 entries, none
// of them missing. A list of 51 ids is refused before the service opens its transaction.
const validator::Record<Bulk> Bulk::fields = validator::record<Bulk>(
    "BulkProcessApprovalRequest", validator::field(&Bulk::log_ids, "logIds", "required,min=1,max=50,dive,required"),
    validator::field(&Bulk::user_id, "userId", "required").Refers("users"),
    validator::field(&Bulk::status_id, "statusId", "required"),
    validator::field(&Bulk::step_log_ids, "stepLogIds", "required,min=1,max=50,dive,required"),
    validator::field(&Bulk::approval_status_id, "approvalStatusId", "required"),
    validator::field(&Bulk::comments, "comments", "omitempty,max=1000"));

namespace {

using StepLog = db::ArticleApprovalStepLogs;

// A path number, or 400 with the parameter's own text.
int64_t PathIdOr400(const web::Ctx& c, std::string_view name, const char* message) {
  // The result is empty when the path segment can't be read as a number. Handlers call this first,
  // so a bad id is reported ahead of a bad body.
  auto value = service::SignedPathId(c, name);
  if (!value) throw response::Error(web::status::kBadRequest, message);
  return *value;
}

// Keeps the order the service returned. No rows give an empty array and not null, so clients can
// loop over the data without a check.
boost::json::array Rows(const std::vector<StepLog>& rows) {
  boost::json::array out;
  for (const auto& row : rows) out.push_back(db::ToJson(row));
  return out;
}

// A processing time bound: on or after (`from`) or on or before the time the text names.
kit::Filter<StepLog> Processed(std::string key, bool from) {
  // Only this wording and the comparison below depend on `from`, so both bounds share one parser
  // and one description of the accepted forms.
  const std::string what = from ? "processed at or after" : "processed at or before";
  return kit::own<StepLog>(std::move(key), "string", what + " (a date, or a date and time)",
                           [from](db::Where<StepLog>& w, const std::string& v) {
                             // `from` is captured by value because the filter outlives this call.
                             // As an example, actionDateFrom=2024-05-01 becomes processed_at at or
                             // after 2024-05-01T00:00:00Z. The same date as actionDateTo also
                             // means midnight, so a row processed at 09:00 that day lies beyond
                             // the bound.
                             const auto at = ParseQueryTime(v);
                             // Text that is no readable time adds no condition: the list stays
                             // unnarrowed by this key and the request does not fail.
                             if (!at) return;
                             if (from)
                               w.Ge(&StepLog::processed_at, *at);
                             else
                               w.Le(&StepLog::processed_at, *at);
                           });
}

// A query key the list reads and that selects nothing: the rows carry no such column.
kit::Filter<StepLog> Accepted(std::string key, std::string type, std::string what) {
  // The empty function leaves the query untouched, while the entry still puts the key, its type
  // and its text in the filters vector that describes the route.
  return kit::own<StepLog>(std::move(key), std::move(type), std::move(what),
                           [](db::Where<StepLog>&, const std::string&) {});
}

// The list's filters, declared once: they read the query and describe it in the document. An id
// filters when it is a number within 0..2147483647.
const std::vector<kit::Filter<StepLog>> filters{
    kit::number_at_least("approvalFlowId", &StepLog::approval_flow_id, 0),
    kit::number_at_least("stepId", &StepLog::step_order, 0),
    kit::number_at_least("actionById", &StepLog::approved_by_id, 0),
    Accepted("statusId", "integer", "accepted; the rows carry no approval status"),
    Accepted("isUrgent", "boolean", "accepted; the rows carry no such mark"),
    Processed("actionDateFrom", true),
    Processed("actionDateTo", false)};

}  // namespace

// Chooses the form by length and by the character at index 10, completes the text to a full time
// with zone, and leaves the checking of digits and ranges to db::ParseTime.
std::optional<db::Time> ParseQueryTime(const std::string& text) {
  auto parse = [](const std::string& t) -> std::optional<db::Time> {
    try {
      // ParseTime reports bad text by throwing; the catch turns that into an empty result so
      // callers can test it. Exceptions of other types still pass through.
      return db::ParseTime(t);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  };
  // "2024-05-01" becomes "2024-05-01T00:00:00Z". Ten characters are enough to get here, so a text
  // that is no date is turned down by the parse.
  if (text.size() == 10) return parse(text + "T00:00:00Z");
  // A date and time joined by a blank and without zone is UTC; with T it must carry a zone.
  if (text.size() == 19 && text[10] == ' ') return parse(text + "Z");
  // The size test comes first so that index 10 lies inside the text. The text is passed on
  // unchanged, as in "2024-05-01T08:30:00+07:00", and is not given a default zone.
  if (text.size() > 10 && text[10] == 'T') return parse(text);
  // Reached by empty text and by near misses such as "2024-05-01 08:30", which lacks seconds, or
  // "2024-05-01 08:30:00Z", whose 20 characters miss the blank-joined form.
  return std::nullopt;
}

// The handlers hold references to this module's members and run long after Register has returned,
// so the module must stay alive and in place as long as the app serves requests.
void ArticleApprovalStepLogsModule::Register(web::App& app, apidoc::Document& docs) {
  using apidoc::Param;
  using apidoc::WithBody;
  using service::QueryInt;
  using service::Tenant;
  constexpr const char* kBadId = "Invalid ID format";
  // Capturing svc by reference reaches the member itself, not this local name. The member
  // `service` does not hide the namespace in `service::QueryInt`, because a name before `::` is
  // looked up among namespaces and types only.
  auto& svc = service;
  const auto row = apidoc::TableSchema(db::article_approval_step_logs_table);
  const boost::json::value list = boost::json::object{{"type", "array"}, {"items", row}};
  const boost::json::value object = boost::json::object{{"type", "object"}};
  auto number = [](const char* name, const char* what) { return Param{name, "integer", what}; };
  // Processing acts in the acting user's name only.
  auto check_actor = [&acting = acting, log = log](const web::Ctx& c, int64_t user_id) {
    // Fetches the acting user for this request, whose row id is the one the body has to match.
    const auto user = acting.RequireOf(c, *log);
    // With acting user 9, a body naming userId 7 gets 403. The throw ends the handler before the
    // service call, so no log is changed.
    if (user.row.id != user_id) throw response::Error(web::status::kForbidden, "userId must name the acting user");
  };
  // Each Add mounts a route under this prefix and documents it in the same call, which keeps path,
  // access and description side by side.
  kit::Group g(app, docs, "ArticleApprovalStepLogs", "/article-approval-step-logs");

  // The documented parameters and the handler's conditions both come from the file-level filters,
  // so an entry added to that vector takes effect in both.
  g.Add("GET", "/", web::Access::SignedIn,
        {.summary = "List step logs",
         .description = "The tenant's step logs with their flow, approver and level.",
         .query = kit::FilterParams(filters, true),
         .data = list,
         .paged = true,
         .message = "ArticleApprovalStepLogs list successfully retrieved"},
        [&svc, log = log](web::Ctx& c) {
          // Reads the filter values once, before the query is built; the narrow function below
          // only applies them.
          const auto values = kit::FilterValues(c, filters);
          auto pagination = paginator::Paginate(c);
          const auto tenant = Tenant(c);
          // The tenant may be absent, so it is tested before being dereferenced and logged as null
          // otherwise. Both branches are wrapped in json::value because the conditional needs one
          // common type.
          log->Info().Any("clientId", tenant ? boost::json::value(*tenant) : boost::json::value(nullptr)).Msg();
          // Holds `values` by reference, so it may be used only while this handler runs and must
          // not be stored by whoever receives it.
          const auto narrow = [&values](db::Where<StepLog>& w) { kit::ApplyFilters(filters, values, w); };
          // GetAll takes the pagination by non-const reference and may write to it, so ToJson is
          // called after it and not before.
          auto rows = svc.GetAll(tenant, narrow, pagination);
          kit::Reply(c, Rows(rows), pagination.ToJson());
        });
  g.Add("GET", "/pending", web::Access::SignedIn,
        {.summary = "Pending approvals",
         .description = "No rows yet.",
         .query = {number("user_id", "the user"), number("role_id", "the role")},
         .data = list,
         .message = "Pending approvals successfully retrieved"},
        [&svc](web::Ctx& c) {
          // A parameter that was not sent arrives as an empty optional, which the service can tell
          // apart from an id of 0.
          auto rows = svc.GetPendingApprovals(Tenant(c), QueryInt(c, "user_id"), QueryInt(c, "role_id"));
          kit::Reply(c, Rows(rows));
        });
  g.Add("GET", "/overdue", web::Access::SignedIn,
        {.summary = "Overdue approvals",
         .description = "No rows yet.",
         .query = {number("user_id", "the user")},
         .data = list,
         .message = "Overdue approvals successfully retrieved"},
        [&svc](web::Ctx& c) { kit::Reply(c, Rows(svc.GetOverdueApprovals(Tenant(c), QueryInt(c, "user_id")))); });
  g.Add("GET", "/history", web::Access::SignedIn,
        {.summary = "Approval history",
         .description = "No rows yet.",
         .query = {number("article_id", "the article"),
                   number("user_id", "the user"),
                   {"from_date", "string", "from"},
                   {"to_date", "string", "to"}},
         .data = list,
         .message = "Approval history successfully retrieved"},
        [&svc](web::Ctx& c) {
          // This local object hides the file-level filters inside the handler. It gets a key only
          // for a bound that was sent, so the service sees a missing key instead of an empty text.
          boost::json::object filters;
          if (auto from = c.Query("from_date"); !from.empty()) filters["from_date"] = from;
          if (auto to = c.Query("to_date"); !to.empty()) filters["to_date"] = to;
          // The article id comes before the user id. Both are optional integers, so swapping them
          // would still compile.
          auto rows = svc.GetApprovalHistory(Tenant(c), QueryInt(c, "article_id"), QueryInt(c, "user_id"), filters);
          kit::Reply(c, Rows(rows));
        });
  g.Add("GET", "/stats", web::Access::SignedIn,
        {.summary = "Approval statistics",
         .description = "No figures yet.",
         .query = {{"from_date", "string", "from"}, {"to_date", "string", "to"}, number("workflow_id", "the workflow")},
         .data = object,
         .message = "Approval statistics successfully retrieved"},
        [&svc](web::Ctx& c) {
          boost::json::object filters;
          if (auto from = c.Query("from_date"); !from.empty()) filters["from_date"] = from;
          if (auto to = c.Query("to_date"); !to.empty()) filters["to_date"] = to;
          // Tests whether a number was given, not its value, so workflow_id=0 is passed on as
          // well.
          if (auto workflow = QueryInt(c, "workflow_id")) filters["workflow_id"] = *workflow;
          kit::Reply(c, svc.GetApprovalStats(Tenant(c), filters));
        });
  // Its id has to be a number: a word that ends up here, say a misspelt "/pendng", is answered
  // with 400 and not looked up.
  g.Add("GET", "/:id", web::Access::SignedIn,
        {.summary = "Show a step log",
         .description = "One log of the tenant.",
         .data = row,
         .message = "ArticleApprovalStepLogs successfully retrieved"},
        [&svc](web::Ctx& c) {
          const auto id = PathIdOr400(c, "id", kBadId);
          kit::Reply(c, db::ToJson(svc.FindOne(Tenant(c), id)));
        });
  g.Add("POST", "/", web::Access::SignedIn,
        WithBody<C>({.summary = "Create a step log",
                     .description = "A \"pending\" log of a flow of the tenant at the position workflowStepId, "
                                    "carrying the level that step requires.",
                     .data = row,
                     .message = "ArticleApprovalStepLogs successfully created"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<C>(c);
          // Replies with the row that Create returns and not with the one built from the request,
          // because the service fills in the level.
          kit::Reply(c, db::ToJson(svc.Create(Tenant(c), req.ToEntity())));
        });
  g.Add("PUT", "/:id", web::Access::SignedIn,
        WithBody<U>({.summary = "Change a step log",
                     .description = "Marks the log \"updated\" now, with the approver and comments when given.",
                     .message = "ArticleApprovalStepLogs successfully updated"}),
        [&svc](web::Ctx& c) {
          const auto id = PathIdOr400(c, "id", kBadId);
          // The body is parsed and converted before Update is entered, so a refused body changes
          // nothing.
          svc.Update(Tenant(c), id, kit::Parsed<U>(c).ToEntity());
          kit::Reply(c);
        });
  g.Add("DELETE", "/:id", web::Access::SignedIn,
        {.summary = "Delete a step log",
         .description = "Removes the log for good.",
         .message = "ArticleApprovalStepLogs successfully deleted"},
        [&svc](web::Ctx& c) {
          const auto id = PathIdOr400(c, "id", kBadId);
          // Runs ahead of the reply, so if Delete throws, no success message goes out.
          svc.Delete(Tenant(c), id);
          kit::Reply(c);
        });
  g.Add("GET", "/flow/:flow_id", web::Access::SignedIn,
        {.summary = "A flow's step logs",
         .description = "By step order, then oldest first.",
         .data = list,
         .message = "ArticleApprovalStepLogs by approval flow successfully retrieved"},
        [&svc](web::Ctx& c) {
          // Passes its own message so that the client learns which id was malformed.
          const auto id = PathIdOr400(c, "flow_id", "Invalid flow ID format");
          kit::Reply(c, Rows(svc.GetByApprovalFlowID(Tenant(c), id)));
        });
  g.Add("GET", "/step/:step_id", web::Access::SignedIn,
        {.summary = "A step's logs",
         .description = "No rows yet.",
         .data = list,
         .message = "ArticleApprovalStepLogs by workflow step successfully retrieved"},
        [&svc](web::Ctx& c) {
          // The id is checked even though the service returns no rows: a malformed one gets 400, a
          // well-formed one an empty array.
          const auto id = PathIdOr400(c, "step_id", "Invalid step ID format");
          kit::Reply(c, Rows(svc.GetByWorkflowStepID(Tenant(c), id)));
        });
  g.Add("GET", "/approver/:user_id", web::Access::SignedIn,
        {.summary = "An approver's logs",
         .description = "No rows yet.",
         .data = list,
         .message = "ArticleApprovalStepLogs by approver successfully retrieved"},
        [&svc](web::Ctx& c) {
          // Names the user id in its message, as the workload route does, since the path parameter
          // is a user and not a log.
          const auto id = PathIdOr400(c, "user_id", "Invalid user ID format");
          kit::Reply(c, Rows(svc.GetByApproverUserID(Tenant(c), id)));
        });
  g.Add("POST", "/:id/process", web::Access::SignedIn,
        WithBody<Process>({.summary = "Process a step log",
                           .description = "Records a \"pending\" log as approved by userId, who must be the acting "
                                          "user; changes no flow.",
                           .message = "Approval processed successfully",
                           .bearer = true}),
        [&svc, check_actor](web::Ctx& c) {
          const auto id = PathIdOr400(c, "id", kBadId);
          const auto req = kit::Parsed<Process>(c);
          // Comes after parsing, which supplies user_id, and before ProcessApproval, which records
          // that user as the approver.
          check_actor(c, req.user_id);
          svc.ProcessApproval(Tenant(c), id, req.user_id, req.status_id, req.comments);
          kit::Reply(c);
        });
  g.Add("POST", "/bulk-process", web::Access::SignedIn,
        WithBody<Bulk>({.summary = "Process several step logs",
                        .description = "Processes every log of logIds, or none when one of them may not be processed.",
                        .message = "Approvals processed successfully",
                        .bearer = true}),
        [&svc, check_actor](web::Ctx& c) {
          const auto req = kit::Parsed<Bulk>(c);
          check_actor(c, req.user_id);
          // Hands over the whole list in one call. Calling ProcessApproval per id instead would
          // lose the single transaction and could leave half of the logs processed.
          svc.BulkProcessApproval(Tenant(c), req.log_ids, req.user_id, req.status_id, req.comments);
          kit::Reply(c);
        });
  g.Add("POST", "/:id/auto-approve", web::Access::SignedIn,
        {.summary = "Auto-approve a step log",
         .description = "Records the log as approved with the reason; the approver is kept.",
         .query = {{"reason", "string", "the reason", true}},
         .message = "Step auto approved successfully"},
        [&svc](web::Ctx& c) {
          const auto id = PathIdOr400(c, "id", kBadId);
          const auto reason = c.Query("reason");
          // Covers both a missing and an empty reason. A reason made of blanks is not empty and
          // passes.
          if (reason.empty()) throw response::Error(web::status::kBadRequest, "Reason is required");
          svc.AutoApprove(Tenant(c), id, reason);
          kit::Reply(c);
        });
  g.Add("GET", "/user/:user_id/workload", web::Access::SignedIn,
        {.summary = "A user's workload",
         .description = "No figures yet.",
         .query = {{"include_stats", "boolean", "\"true\" asks for figures"}},
         .data = object,
         .message = "User workload successfully retrieved"},
        [&svc](web::Ctx& c) {
          const auto id = PathIdOr400(c, "user_id", "Invalid user ID format");
          // Without include_stats the flag falls back to false, so the figures have to be asked
          // for.
          kit::Reply(c, svc.GetUserWorkload(Tenant(c), id, service::QueryBool(c, "include_stats").value_or(false)));
        });
}

}  // namespace article_approval_step_logs

/*
 * Serves the approval flows over HTTP: it turns a request into typed arguments, calls the flows
 * service and writes the result as JSON. The request records' field lists drive the reading and
 * checking of bodies, and one filter list both narrows the flow list and documents its query.
 * Register adds the routes with their descriptions; the handlers it leaves behind run later and
 * share the module's service by reference, so the module has to outlive them. A handler takes what
 * it needs from path, query and body first and resolves the acting user last, just before the
 * service call. Failures travel as exceptions, so no reply is written after one.
 */
#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/module/article_approval_flows/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/status.hpp"

namespace article_approval_flows {

// The request records' field lists, compiled once here.

const validator::Record<SubmitForApprovalRequest> SubmitForApprovalRequest::fields =
    validator::record<SubmitForApprovalRequest>(
        "SubmitForApprovalRequest",
        validator::field(&SubmitForApprovalRequest::article_id, "articleId", "required").Refers("articles"),
        validator::field(&SubmitForApprovalRequest::workflow_id, "workflowId").Refers("approval_workflows"));

// The message carries no rule, so an approval without one passes.
const validator::Record<ApprovalActionRequest> ApprovalActionRequest::fields = validator::record<ApprovalActionRequest>(
    "ApprovalActionRequest", validator::field(&ApprovalActionRequest::message, "message"));

// The reason is required: a rejection without it stops in Body, before the service can touch the
// flow.
const validator::Record<RejectionRequest> RejectionRequest::fields = validator::record<RejectionRequest>(
    "RejectionRequest", validator::field(&RejectionRequest::reason, "reason", "required"));

// The same key as in an approval, but required here.
const validator::Record<RevisionRequest> RevisionRequest::fields = validator::record<RevisionRequest>(
    "RevisionRequest", validator::field(&RevisionRequest::message, "message", "required"));

// The message is part of the accepted body, yet the resubmit handler drops the parsed record and
// hands nothing of it to the service.
const validator::Record<ResubmitRequest> ResubmitRequest::fields =
    validator::record<ResubmitRequest>("ResubmitRequest", validator::field(&ResubmitRequest::message, "message"));

namespace {

// Checks the form of the id only; whether the tenant has such a flow is left to the service call
// that follows.
int64_t FlowId(const web::Ctx& c) {
  auto id = service::SignedPathId(c, "id");
  // Tests whether an id was read, not its value, so an id of 0 is handed on like another number.
  if (!id) throw response::Error(web::status::kBadRequest, "Invalid ID format");
  return *id;
}

// The body as the record: text that is no such record is 400, a failed rule 422.
template <class R>
R Body(web::Ctx& c) {
  // Filled in place by Parse and then judged by Validate; the order matters, as the rules need the
  // values already read.
  R req;
  try {
    validator::Parse(c, req);
    validator::Validate(req);
  } catch (const validator::ValidationErrors&) {
    // Handlers are tried in order, so this clause has to stand above the runtime_error one. It
    // passes the failed rules on unchanged instead of letting them be reworded as an unreadable
    // body.
    throw;
  } catch (const std::runtime_error&) {
    // Replaces the parser's own text with a fixed message, so its details do not reach the client.
    throw response::Error(web::status::kBadRequest, "Invalid request body");
  }
  // Outside the try block, so that an error raised here keeps its own kind and text. It runs after
  // the rules have passed, which spares the lookups for a body that is refused anyway.
  validator::CheckReferences(c, req);  // a missing row is no unreadable body
  return req;
}

// The record a text member belongs to.
template <class M>
struct MemberOf;
// Deduces the record from a pointer to one of its string members: &RejectionRequest::reason has
// type std::string RejectionRequest::*, so Record is RejectionRequest. A pointer to a member of
// another type finds no definition and does not compile.
template <class R>
struct MemberOf<std::string R::*> {
  using Record = R;
};

// Serves flows and step logs alike, since db::ToJson is chosen by the row's type. Order is kept,
// and no rows give an empty array, not null.
boost::json::array Rows(const auto& rows) {
  boost::json::array out;
  for (const auto& row : rows) out.push_back(db::ToJson(row));
  return out;
}

using Flow = db::ArticleApprovalFlows;

// The list's filters, declared once: they read the query and describe it in the document. An id,
// a status or a position filters only when it is above 0; the workflow's id filters as given.
const std::vector<kit::Filter<Flow>> filters{
    kit::number_at_least("articleId", &Flow::article_id, 1),
    kit::number_at_least("statusId", &Flow::status_id, 1),
    kit::number_at_least("submittedBy", &Flow::submitted_by_id, 1),
    kit::number_at_least("currentStep", &Flow::current_step, 1),
    kit::number_at_least("workflowId", &Flow::workflow_id, std::numeric_limits<int32_t>::min()),
    kit::date_from("dateFrom", &Flow::submitted_at),
    kit::date_to("dateTo", &Flow::submitted_at)};

}  // namespace

// Returns the module behind the kit::Module interface. The database, repositories and acting-user
// reader are passed by reference and stay the caller's, so they must live as long as the module
// uses them; the logger is shared.
std::unique_ptr<kit::Module> NewArticleApprovalFlowsModule(
    db::Database& database, ArticleApprovalFlowsRepository& flows,
    approval_workflows::ApprovalWorkflowsRepository& workflows,
    approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
    article_approval_step_logs::ArticleApprovalStepLogsRepository& logs, articles::ArticlesRepository& articles,
    users::UsersRepository& users, const users::ActingUser& acting_user, std::shared_ptr<logger::Logger> logger) {
  return std::make_unique<ArticleApprovalFlowsModule>(database, flows, workflows, steps, logs, articles, users,
                                                      acting_user, std::move(logger));
}

// Runs once to set up the routes. The schemas, the refusal text and the list and paging helpers
// serve the descriptions and are not captured by the handlers, which outlive this call; what a
// handler needs later is captured by value or refers to something outside this function.
void ArticleApprovalFlowsModule::Register(web::App& app, apidoc::Document& docs) {
  using apidoc::Param;
  using apidoc::WithBody;
  using service::Tenant;
  // A reference to the module's own service. Handlers that capture it by reference reach the
  // service itself, not this local name, and so stay valid after Register returns.
  auto& svc = service;
  const auto flow = apidoc::TableSchema(db::article_approval_flows_table);
  const auto step_log = apidoc::TableSchema(db::article_approval_step_logs_table);
  auto list = [](const boost::json::value& item) { return boost::json::object{{"type", "array"}, {"items", item}}; };
  // Passes the same false as the flow list does, so the paging parameters are documented alike on
  // both.
  auto paging = [](std::vector<Param> params) { return kit::FilterParams(std::move(params), false); };
  // The leading space separates it from the sentence it is appended to.
  const std::string refusal =
      " A flow that is not pending (another request may have just decided it) answers 409 with that reason; "
      "a user whose level is not the one the current step requires, or who submitted the flow, 500 with it.";
  // The acting user from the bearer token; 400 without a token or without a user for it.
  auto user_of = [&acting = acting, log = log](const web::Ctx& c) {
    // Asked before the lookup, so that a missing token gets its own message instead of the one for
    // a token without a user.
    if (service::Authorization(c).empty())
      throw response::Error(web::status::kBadRequest, "Authorization token required");
    // The logger is captured as a copy of the shared pointer and stays alive with the handler; the
    // acting-user reader is held by reference.
    auto user = acting.Of(c, *log);
    if (!user) throw response::Error(web::status::kBadRequest, "Invalid authorization token");
    return *user;
  };
  // Puts the prefix before the paths below and feeds both the app and the document: "/my-queue" is
  // served as "/article-approval-flows/my-queue".
  kit::Group g(app, docs, "ArticleApprovalFlows", "/article-approval-flows");

  g.Add("GET", "/", web::Access::SignedIn,
        {.summary = "List approval flows",
         .description = "The tenant's flows with article, workflow, submitter and step logs, newest submission first.",
         .query = kit::FilterParams(filters, false),
         .data = list(flow),
         .paged = true,
         .message = "ArticleApprovalFlows list successfully retrieved"},
        [&svc, log = log](web::Ctx& c) {
          // Read once here and applied later inside the service's query; both steps use the same
          // filter list, so values and filters stay matched.
          const auto values = kit::FilterValues(c, filters);
          auto pagination = paginator::Paginate(c);
          const auto tenant = Tenant(c);
          // A request without a tenant is logged as null, which keeps it apart from one with an
          // empty tenant.
          log->Info().Any("clientId", tenant ? boost::json::value(*tenant) : boost::json::value(nullptr)).Msg();
          // Holds the values by reference, which is sound because the call below is made while
          // they are still in scope. The service must not keep the function beyond that call.
          const auto narrow = [&values](db::Where<Flow>& w) { kit::ApplyFilters(filters, values, w); };
          auto rows = svc.GetAll(tenant, narrow, pagination);
          // The pagination object handed to GetAll is the one reported, so it is turned to JSON
          // after the call, not before.
          kit::Reply(c, Rows(rows), pagination.ToJson());
        });
  g.Add("GET", "/my-queue", web::Access::SignedIn,
        {.summary = "My approval queue",
         .description = "Active flows waiting at a step that requires the acting user's level, oldest submission "
                        "first.",
         .query = paging({{"includePreview", "boolean", "accepted; changes nothing"},
                          {"urgentOnly", "boolean", "accepted; changes nothing"}}),
         .data = list(flow),
         .paged = true,
         .message = "My approval queue successfully retrieved",
         .bearer = true},
        [&svc, user_of](web::Ctx& c) {
          auto paging = paginator::Paginate(c);
          // An absent flag counts as false; both flags are passed on to the service.
          const bool include_preview = service::QueryBool(c, "includePreview").value_or(false);
          const bool urgent_only = service::QueryBool(c, "urgentOnly").value_or(false);
          const auto tenant = Tenant(c);
          const auto user = user_of(c);
          // Kept apart from the requested paging: page and limit go in as numbers, and the service
          // fills this object for the reply.
          paginator::Pagination meta;
          // The level comes from the acting user's row, not from the query, so a client cannot ask
          // for another level's queue.
          auto rows = svc.GetMyApprovalQueue(tenant, user.row.user_level_id, paging.Page, paging.Limit, include_preview,
                                             urgent_only, meta);
          kit::Reply(c, Rows(rows), meta.ToJson());
        });
  g.Add("GET", "/pending", web::Access::SignedIn,
        {.summary = "Pending approvals",
         .description = "The acting user's queue, as /my-queue.",
         .query = paging({}),
         .data = list(flow),
         .paged = true,
         .message = "Pending approvals successfully retrieved",
         .bearer = true},
        [&svc, user_of](web::Ctx& c) {
          auto paging = paginator::Paginate(c);
          const auto tenant = Tenant(c);
          const auto user = user_of(c);
          paginator::Pagination meta;
          // The empty braces pass a default value for the argument that this route takes nothing
          // from the request for.
          auto rows = svc.GetPendingApprovals(tenant, user.row.user_level_id, paging.Page, paging.Limit, {}, meta);
          kit::Reply(c, Rows(rows), meta.ToJson());
        });
  g.Add("GET", "/history", web::Access::SignedIn,
        {.summary = "An article's approval history",
         .description = "The step-log rows of every flow of the article, newest first.",
         .query = paging({{"articleId", "integer", "the article; absent: no rows"}}),
         .data = list(step_log),
         .paged = true,
         .message = "Approval history successfully retrieved"},
        [&svc](web::Ctx& c) {
          auto paging = paginator::Paginate(c);
          // Stays 0 when the parameter is absent or empty, and the service is still asked, so the
          // reply keeps its usual shape with rows and paging.
          int64_t article_id = 0;
          if (const auto text = c.Query("articleId"); !text.empty()) {
            const auto parsed = service::ParseInt(text);
            // Text that is no number is refused here, whereas the flow list documents such an
            // articleId as no filter: "abc" answers 400 on this route.
            if (!parsed) throw response::Error(web::status::kBadRequest, "Invalid articleId format");
            article_id = *parsed;
          }
          paginator::Pagination meta;
          auto rows = svc.GetApprovalHistory(Tenant(c), article_id, paging.Page, paging.Limit, meta);
          kit::Reply(c, Rows(rows), meta.ToJson());
        });
  g.Add("GET", "/dashboard-stats", web::Access::SignedIn,
        {.summary = "Dashboard statistics",
         .description = "Needs an acting user; no figures yet.",
         .message = "Dashboard statistics successfully retrieved",
         .bearer = true},
        [user_of](web::Ctx& c) {
          // Called for its refusals alone: without a token or a user for it, the exception leaves
          // before the reply.
          user_of(c);
          kit::Reply(c);
        });
  g.Add("GET", "/workload-stats", web::Access::SignedIn,
        {.summary = "Workload statistics",
         .description = "No figures yet.",
         .message = "Workload statistics successfully retrieved"},
        [](web::Ctx& c) { kit::Reply(c); });
  g.Add("GET", "/analytics", web::Access::SignedIn,
        {.summary = "Approval analytics",
         .description = "No figures yet.",
         .message = "Approval analytics successfully retrieved"},
        [](web::Ctx& c) { kit::Reply(c); });
  // Added after the fixed GET paths, so that a router matching in order does not take "pending"
  // for an id.
  g.Add("GET", "/:id", web::Access::SignedIn,
        {.summary = "Show an approval flow",
         .description = "One flow of the tenant with article, workflow, submitter and step logs.",
         .data = flow,
         .message = "ArticleApprovalFlows successfully retrieved"},
        [&svc](web::Ctx& c) {
          const auto id = FlowId(c);
          kit::Reply(c, db::ToJson(svc.FindOne(Tenant(c), id)));
        });
  g.Add("POST", "/submit", web::Access::SignedIn,
        WithBody<SubmitForApprovalRequest>(
            {.summary = "Submit an article for approval",
             .description = "Opens a flow through the given workflow (else the tenant's default) and passes over "
                            "the leading steps whose required level id is above the submitter's; a flow whose every "
                            "step is passed over is approved at once. An article with an active flow is refused "
                            "(409).",
             .data = flow,
             .message = "Article successfully submitted for approval",
             .bearer = true}),
        [&svc, user_of](web::Ctx& c) {
          // Read before the acting user is resolved, so within this handler a bad body or a
          // missing article is reported ahead of a bad token.
          const auto req = Body<SubmitForApprovalRequest>(c);
          const auto tenant = Tenant(c);
          const auto user = user_of(c);
          std::optional<int64_t> workflow_id;
          // Copied only when present: an absent id stays empty, which makes the service use the
          // tenant's default, while a given 0 is not mistaken for absent.
          if (req.workflow_id) workflow_id = *req.workflow_id;
          auto flow = svc.SubmitArticleForApproval(tenant, req.article_id, user.row.id, workflow_id);
          kit::Reply(c, db::ToJson(flow));
        });
  // Approve, reject and request revision check the approver on the flow they lock, so the check
  // and the move cannot be separated by another request.
  auto action = [&](const char* path, auto text, auto operation, const char* message, apidoc::Operation op) {
    using Record = typename MemberOf<decltype(text)>::Record;
    // The operation was taken by value, so the parts common to the three routes can be filled in
    // here.
    op.message = message;
    op.bearer = true;
    // The member pointer and the service method are captured by value because they are parameters
    // of this helper and are gone by the time a request arrives.
    g.Add("PUT", path, web::Access::SignedIn, WithBody<Record>(std::move(op)),
          [&svc, user_of, text, operation](web::Ctx& c) {
            const auto id = FlowId(c);
            const auto req = Body<Record>(c);
            const auto tenant = Tenant(c);
            // One lookup supplies both the user's id and level, so the service judges a matching
            // pair.
            const auto user = user_of(c);
            (svc.*operation)(tenant, id, user.row.id, req.*text, user.row.user_level_id);
            kit::Reply(c);
          });
  };
  // From the member pointer follow the body's record, its schema and the text handed on: here
  // ApprovalActionRequest, whose message goes to ApproveStep.
  action("/:id/approve", &ApprovalActionRequest::message, &ArticleApprovalFlowsService::ApproveStep,
         "Article successfully approved",
         {.summary = "Approve the current step",
          .description = "Moves the flow to the next active step, or approves and publishes the article after the "
                         "last." +
                         refusal});
  // Uses the reason member, so the body is read as a RejectionRequest and its required rule
  // applies.
  action("/:id/reject", &RejectionRequest::reason, &ArticleApprovalFlowsService::RejectArticle,
         "Article successfully rejected",
         {.summary = "Reject the article", .description = "Ends the flow as rejected." + refusal});
  action("/:id/request-revision", &RevisionRequest::message, &ArticleApprovalFlowsService::RequestRevision,
         "Revision successfully requested",
         {.summary = "Request a revision",
          .description = "Sends an in-progress flow back to its author, keeping its position." + refusal});
  // Written out instead of going through the action helper, whose service call passes a text and a
  // level; resubmitting passes neither.
  g.Add("PUT", "/:id/resubmit", web::Access::SignedIn,
        WithBody<ResubmitRequest>(
            {.summary = "Resubmit after revision",
             .description = "Restarts a flow waiting for revision at step 1 (any other answers 409 \"approval flow "
                            "is not in revision requested state\"); the message is not kept.",
             .message = "Article successfully resubmitted",
             .bearer = true}),
        [&svc, user_of](web::Ctx& c) {
          const auto id = FlowId(c);
          // The result is dropped on purpose: the call is there for its checks, so an unreadable
          // body is refused before the flow is touched.
          Body<ResubmitRequest>(c);
          const auto tenant = Tenant(c);
          const auto user = user_of(c);
          // Only the user's id is passed; whether the flow is waiting for revision is decided by
          // the service.
          svc.ResubmitAfterRevision(tenant, id, user.row.id);
          kit::Reply(c);
        });
}

}  // namespace article_approval_flows

#include <boost/json.hpp>

#include "app/module/users/acting_user.hpp"
#include "app/module/article_approval_flows/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace article_approval_flows {

namespace {

// "yyyy-mm-dd" as midnight UTC of that day, or nothing.
std::optional<db::Time> Day(const std::string& text) {
  if (text.size() != 10) return std::nullopt;
  try {
    return db::ParseTime(text + "T00:00:00Z");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<int32_t> Number(const std::string& text) {
  auto value = service::ParseInt(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return int32_t(*value);
}

int64_t FlowId(const web::Ctx& c) {
  auto id = service::SignedPathId(c, "id");
  if (!id) throw response::Error(400, "Invalid ID format");
  return *id;
}

// The body as the record: text that is no such record is 400, a failed rule 422.
template <class R>
R Body(web::Ctx& c) {
  R req;
  try {
    validator::Parse(c, req);
    validator::Validate(req);
  } catch (const validator::ValidationErrors&) {
    throw;
  } catch (const std::runtime_error&) {
    throw response::Error(400, "Invalid request body");
  }
  validator::CheckReferences(c, req);  // a missing row is no unreadable body
  return req;
}

// The record a text member belongs to.
template <class M>
struct MemberOf;
template <class R>
struct MemberOf<std::string R::*> {
  using Record = R;
};

boost::json::array Rows(const auto& rows) {
  boost::json::array out;
  for (const auto& row : rows) out.push_back(db::ToJson(row));
  return out;
}

}  // namespace

ArticleApprovalFlowsQueryRequestContext ArticleApprovalFlowsQueryRequestContext::FromQuery(const web::Ctx& c) {
  return {c.Query("articleId"),   c.Query("workflowId"), c.Query("statusId"), c.Query("submittedBy"),
          c.Query("currentStep"), c.Query("dateFrom"),   c.Query("dateTo")};
}

ArticleApprovalFlowsQueryRequest ArticleApprovalFlowsQueryRequestContext::ToParamRequest() const {
  ArticleApprovalFlowsQueryRequest req;
  req.article_id = Number(article_id);
  req.workflow_id = Number(workflow_id);
  req.status_id = Number(status_id);
  req.submitted_by = Number(submitted_by);
  req.current_step = Number(current_step);
  req.date_from = Day(date_from);
  req.date_to = Day(date_to);
  return req;
}

void RegisterArticleApprovalFlowsRoutes(web::App& app, ArticleApprovalFlowsService& service,
                                        const users::ActingUser& acting, std::shared_ptr<logger::Logger> log) {
  using response::Ok;
  using service::Tenant;
  // The acting user from the bearer token; 400 without a token or without a user for it.
  auto user_of = [&acting, log](const web::Ctx& c) {
    if (service::Authorization(c).empty()) throw response::Error(400, "Authorization token required");
    auto user = acting.Of(c, *log);
    if (!user) throw response::Error(400, "Invalid authorization token");
    return *user;
  };
  auto g = app.MakeGroup("/article-approval-flows");

  g.Get("/", [&service, log](web::Ctx& c) {
    auto req = ArticleApprovalFlowsQueryRequestContext::FromQuery(c).ToParamRequest();
    req.pagination = paginator::Paginate(c);
    const auto tenant = Tenant(c);
    log->Info().Any("clientId", tenant ? boost::json::value(*tenant) : boost::json::value(nullptr)).Msg();
    auto rows = service.GetAll(tenant, req);
    Ok(c, "ArticleApprovalFlows list successfully retrieved", Rows(rows), req.pagination.ToJson());
  });
  g.Get("/my-queue", [&service, user_of](web::Ctx& c) {
    auto paging = paginator::Paginate(c);
    const bool include_preview = service::QueryBool(c, "includePreview").value_or(false);
    const bool urgent_only = service::QueryBool(c, "urgentOnly").value_or(false);
    const auto tenant = Tenant(c);
    const auto user = user_of(c);
    paginator::Pagination meta;
    auto rows = service.GetMyApprovalQueue(tenant, user.row.user_level_id, paging.Page, paging.Limit,
                                           include_preview, urgent_only, meta);
    Ok(c, "My approval queue successfully retrieved", Rows(rows), meta.ToJson());
  });
  g.Get("/pending", [&service, user_of](web::Ctx& c) {
    auto paging = paginator::Paginate(c);
    const auto tenant = Tenant(c);
    const auto user = user_of(c);
    paginator::Pagination meta;
    auto rows = service.GetPendingApprovals(tenant, user.row.user_level_id, paging.Page, paging.Limit,
                                            {}, meta);
    Ok(c, "Pending approvals successfully retrieved", Rows(rows), meta.ToJson());
  });
  g.Get("/history", [&service](web::Ctx& c) {
    auto paging = paginator::Paginate(c);
    int64_t article_id = 0;
    if (const auto text = c.Query("articleId"); !text.empty()) {
      const auto parsed = service::ParseInt(text);
      if (!parsed) throw response::Error(400, "Invalid articleId format");
      article_id = *parsed;
    }
    paginator::Pagination meta;
    auto rows = service.GetApprovalHistory(Tenant(c), article_id, paging.Page, paging.Limit, meta);
    Ok(c, "Approval history successfully retrieved", Rows(rows), meta.ToJson());
  });
  g.Get("/dashboard-stats", [user_of](web::Ctx& c) {
    user_of(c);
    Ok(c, "Dashboard statistics successfully retrieved");
  });
  g.Get("/workload-stats", [](web::Ctx& c) { Ok(c, "Workload statistics successfully retrieved"); });
  g.Get("/analytics", [](web::Ctx& c) { Ok(c, "Approval analytics successfully retrieved"); });
  g.Get("/:id", [&service](web::Ctx& c) {
    const auto id = FlowId(c);
    Ok(c, "ArticleApprovalFlows successfully retrieved", db::ToJson(service.FindOne(Tenant(c), id)));
  });
  g.Post("/submit", [&service, user_of](web::Ctx& c) {
    const auto req = Body<SubmitForApprovalRequest>(c);
    const auto tenant = Tenant(c);
    const auto user = user_of(c);
    std::optional<int64_t> workflow_id;
    if (req.workflow_id) workflow_id = *req.workflow_id;
    auto flow = service.SubmitArticleForApproval(tenant, req.article_id, user.row.id, workflow_id);
    Ok(c, "Article successfully submitted for approval", db::ToJson(flow));
  });
  // Approve, reject and request revision check the approver on the flow they lock, so the check
  // and the move cannot be separated by another request.
  auto action = [&](const char* path, auto text, auto operation, const char* message) {
    g.Put(path, [&service, user_of, text, operation, message](web::Ctx& c) {
      const auto id = FlowId(c);
      const auto req = Body<typename MemberOf<decltype(text)>::Record>(c);
      const auto tenant = Tenant(c);
      const auto user = user_of(c);
      (service.*operation)(tenant, id, user.row.id, req.*text, user.row.user_level_id);
      Ok(c, message);
    });
  };
  action("/:id/approve", &ApprovalActionRequest::message, &ArticleApprovalFlowsService::ApproveStep,
         "Article successfully approved");
  action("/:id/reject", &RejectionRequest::reason, &ArticleApprovalFlowsService::RejectArticle,
         "Article successfully rejected");
  action("/:id/request-revision", &RevisionRequest::message, &ArticleApprovalFlowsService::RequestRevision,
         "Revision successfully requested");
  g.Put("/:id/resubmit", [&service, user_of](web::Ctx& c) {
    const auto id = FlowId(c);
    Body<ResubmitRequest>(c);
    const auto tenant = Tenant(c);
    const auto user = user_of(c);
    service.ResubmitAfterRevision(tenant, id, user.row.id);
    Ok(c, "Article successfully resubmitted");
  });
}

}  // namespace article_approval_flows

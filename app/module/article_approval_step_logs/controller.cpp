#include <boost/json.hpp>

#include "app/module/users/acting_user.hpp"
#include "app/module/article_approval_step_logs/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace article_approval_step_logs {

namespace {

std::optional<int64_t> Id(const std::string& text) {
  auto value = service::ParseInt(text);
  if (!value || *value < 0 || *value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return value;
}

// A path number, or 400 with the parameter's own text.
int64_t PathIdOr400(const web::Ctx& c, std::string_view name, const char* message) {
  auto value = service::SignedPathId(c, name);
  if (!value) throw response::Error(400, message);
  return *value;
}

boost::json::array Rows(const std::vector<db::ArticleApprovalStepLogs>& rows) {
  boost::json::array out;
  for (const auto& row : rows) out.push_back(db::ToJson(row));
  return out;
}

}  // namespace

std::optional<db::Time> ParseQueryTime(const std::string& text) {
  auto parse = [](const std::string& t) -> std::optional<db::Time> {
    try {
      return db::ParseTime(t);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  };
  if (text.size() == 10) return parse(text + "T00:00:00Z");
  // A date and time joined by a blank and without zone is UTC; with T it must carry a zone.
  if (text.size() == 19 && text[10] == ' ') return parse(text + "Z");
  if (text.size() > 10 && text[10] == 'T') return parse(text);
  return std::nullopt;
}

ArticleApprovalStepLogsQueryRequestContext ArticleApprovalStepLogsQueryRequestContext::FromQuery(const web::Ctx& c) {
  return {c.Query("approvalFlowId"), c.Query("stepId"),         c.Query("actionById"),   c.Query("statusId"),
          c.Query("isUrgent"),       c.Query("actionDateFrom"), c.Query("actionDateTo")};
}

ArticleApprovalStepLogsQueryRequest ArticleApprovalStepLogsQueryRequestContext::ToParamRequest() const {
  ArticleApprovalStepLogsQueryRequest req;
  req.article_approval_flow_id = Id(approval_flow_id);
  req.workflow_step_id = Id(step_id);
  req.approver_user_id = Id(action_by_id);
  req.approval_status_id = Id(status_id);
  req.is_auto_approved = service::ParseBool(is_urgent);
  req.date_from = ParseQueryTime(action_date_from);
  req.date_to = ParseQueryTime(action_date_to);
  return req;
}

void RegisterArticleApprovalStepLogsRoutes(web::App& app, ArticleApprovalStepLogsService& service,
                                           const users::ActingUser& acting, std::shared_ptr<logger::Logger> log) {
  using response::Ok;
  using service::QueryInt;
  using service::Tenant;
  constexpr const char* kBadId = "Invalid ID format";
  // Processing acts in the acting user's name only.
  auto check_actor = [&acting, log](const web::Ctx& c, int64_t user_id) {
    const auto user = acting.RequireOf(c, *log);
    if (user.row.id != user_id) throw response::Error(403, "userId must name the acting user");
  };
  auto g = app.MakeGroup("/article-approval-step-logs");

  g.Get("/", [&service, log](web::Ctx& c) {
    auto req = ArticleApprovalStepLogsQueryRequestContext::FromQuery(c).ToParamRequest();
    req.pagination = paginator::Paginate(c);
    const auto tenant = Tenant(c);
    log->Info().Any("clientId", tenant ? boost::json::value(*tenant) : boost::json::value(nullptr)).Msg();
    auto rows = service.GetAll(tenant, req);
    Ok(c, "ArticleApprovalStepLogs list successfully retrieved", Rows(rows), req.pagination.ToJson());
  });
  g.Get("/pending", [&service](web::Ctx& c) {
    auto rows = service.GetPendingApprovals(Tenant(c), QueryInt(c, "user_id"), QueryInt(c, "role_id"));
    Ok(c, "Pending approvals successfully retrieved", Rows(rows));
  });
  g.Get("/overdue", [&service](web::Ctx& c) {
    Ok(c, "Overdue approvals successfully retrieved", Rows(service.GetOverdueApprovals(Tenant(c), QueryInt(c, "user_id"))));
  });
  g.Get("/history", [&service](web::Ctx& c) {
    boost::json::object filters;
    if (auto from = c.Query("from_date"); !from.empty()) filters["from_date"] = from;
    if (auto to = c.Query("to_date"); !to.empty()) filters["to_date"] = to;
    auto rows = service.GetApprovalHistory(Tenant(c), QueryInt(c, "article_id"), QueryInt(c, "user_id"), filters);
    Ok(c, "Approval history successfully retrieved", Rows(rows));
  });
  g.Get("/stats", [&service](web::Ctx& c) {
    boost::json::object filters;
    if (auto from = c.Query("from_date"); !from.empty()) filters["from_date"] = from;
    if (auto to = c.Query("to_date"); !to.empty()) filters["to_date"] = to;
    if (auto workflow = QueryInt(c, "workflow_id")) filters["workflow_id"] = *workflow;
    Ok(c, "Approval statistics successfully retrieved", service.GetApprovalStats(Tenant(c), filters));
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "id", kBadId);
    Ok(c, "ArticleApprovalStepLogs successfully retrieved", db::ToJson(service.FindOne(Tenant(c), id)));
  });
  g.Post("/", [&service](web::Ctx& c) {
    ArticleApprovalStepLogsCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto row = service.Create(Tenant(c), req.ToEntity());
    Ok(c, "ArticleApprovalStepLogs successfully created", db::ToJson(row));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "id", kBadId);
    ArticleApprovalStepLogsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req.ToEntity());
    Ok(c, "ArticleApprovalStepLogs successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "id", kBadId);
    service.Delete(Tenant(c), id);
    Ok(c, "ArticleApprovalStepLogs successfully deleted");
  });
  g.Get("/flow/:flow_id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "flow_id", "Invalid flow ID format");
    Ok(c, "ArticleApprovalStepLogs by approval flow successfully retrieved",
       Rows(service.GetByApprovalFlowID(Tenant(c), id)));
  });
  g.Get("/step/:step_id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "step_id", "Invalid step ID format");
    Ok(c, "ArticleApprovalStepLogs by workflow step successfully retrieved",
       Rows(service.GetByWorkflowStepID(Tenant(c), id)));
  });
  g.Get("/approver/:user_id", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "user_id", "Invalid user ID format");
    Ok(c, "ArticleApprovalStepLogs by approver successfully retrieved",
       Rows(service.GetByApproverUserID(Tenant(c), id)));
  });
  g.Post("/:id/process", [&service, check_actor](web::Ctx& c) {
    const auto id = PathIdOr400(c, "id", kBadId);
    ProcessApprovalRequest req;
    validator::ParseAndValidate(c, req);
    check_actor(c, req.user_id);
    service.ProcessApproval(Tenant(c), id, req.user_id, req.status_id, req.comments);
    Ok(c, "Approval processed successfully");
  });
  g.Post("/bulk-process", [&service, check_actor](web::Ctx& c) {
    BulkProcessApprovalRequest req;
    validator::ParseAndValidate(c, req);
    check_actor(c, req.user_id);
    service.BulkProcessApproval(Tenant(c), req.log_ids, req.user_id, req.status_id, req.comments);
    Ok(c, "Approvals processed successfully");
  });
  g.Post("/:id/auto-approve", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "id", kBadId);
    const auto reason = c.Query("reason");
    if (reason.empty()) throw response::Error(400, "Reason is required");
    service.AutoApprove(Tenant(c), id, reason);
    Ok(c, "Step auto approved successfully");
  });
  g.Get("/user/:user_id/workload", [&service](web::Ctx& c) {
    const auto id = PathIdOr400(c, "user_id", "Invalid user ID format");
    Ok(c, "User workload successfully retrieved",
       service.GetUserWorkload(Tenant(c), id, service::QueryBool(c, "include_stats").value_or(false)));
  });
}

}  // namespace article_approval_step_logs

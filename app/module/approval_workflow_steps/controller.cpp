#include <boost/json.hpp>

#include "app/module/approval_workflow_steps/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace approval_workflow_steps {

namespace {

const std::string kBadId = "Invalid ID format";
const std::string kBadWorkflowId = "Invalid workflow ID format";
const std::string kBadRoleId = "Invalid role ID format";

}  // namespace

boost::json::array StepsJson(const std::vector<db::ApprovalWorkflowSteps>& steps) {
  boost::json::array out;
  for (const auto& s : steps) out.emplace_back(db::ToJson(s));
  return out;
}

GetApprovalWorkflowStepsRequest QueryOf(const web::Ctx& c) {
  GetApprovalWorkflowStepsRequest q;
  q.workflow_id = service::QueryUnsigned(c, "workflowId");
  q.user_level_id = service::QueryUnsigned(c, "userLevelId");
  if (auto order = service::QueryInt(c, "stepOrder"); order && *order >= INT32_MIN && *order <= INT32_MAX)
    q.step_order = int32_t(*order);
  q.step_name = service::QueryText(c, "stepName");
  q.is_active = service::QueryBool(c, "isActive");
  const auto paging = paginator::Paginate(c);
  q.page = paging.Page;
  q.limit = paging.Limit;
  return q;
}

void RegisterApprovalWorkflowStepsRoutes(web::App& app, ApprovalWorkflowStepsService& svc,
                                         std::shared_ptr<logger::Logger> log) {
  using response::Ok;
  using service::WithPathNumber;
  using service::Tenant;
  auto g = app.MakeGroup("/approval-workflow-steps");

  g.Get("/", [&svc, log](web::Ctx& c) {
    auto req = QueryOf(c);
    log->Info().Any("clientId", Tenant(c) ? boost::json::value(*Tenant(c)) : nullptr).Msg();
    paginator::Pagination paging;
    auto rows = svc.GetAll(Tenant(c), req, paging);
    Ok(c, "ApprovalWorkflowSteps list successfully retrieved", StepsJson(rows), paging.ToJson());
  });
  g.Get("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    Ok(c, "ApprovalWorkflowSteps successfully retrieved", db::ToJson(svc.FindOne(Tenant(c), id)));
  }));
  g.Post("/", [&svc](web::Ctx& c) {
    CreateApprovalWorkflowStepsRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, "ApprovalWorkflowSteps successfully created", db::ToJson(svc.Create(Tenant(c), req.ToEntity())));
  });
  g.Put("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    UpdateApprovalWorkflowStepsRequest req;
    validator::ParseAndValidate(c, req);
    svc.Update(Tenant(c), id, req.ToEntity());
    Ok(c, "ApprovalWorkflowSteps successfully updated");
  }));
  g.Delete("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    svc.Delete(Tenant(c), id);
    Ok(c, "ApprovalWorkflowSteps successfully deleted");
  }));
  g.Get("/workflow/:workflowId", WithPathNumber("workflowId", kBadWorkflowId, [&svc](web::Ctx& c, uint32_t id) {
    Ok(c, "ApprovalWorkflowSteps by workflow successfully retrieved", StepsJson(svc.GetByWorkflowID(Tenant(c), id)));
  }));
  g.Get("/role/:roleId", WithPathNumber("roleId", kBadRoleId, [&svc](web::Ctx& c, uint32_t id) {
    Ok(c, "ApprovalWorkflowSteps by role successfully retrieved", StepsJson(svc.GetStepsByUserLevel(Tenant(c), id)));
  }));
  g.Post("/bulk", [&svc](web::Ctx& c) {
    BulkCreateApprovalWorkflowStepsRequest req;
    validator::ParseAndValidate(c, req);
    std::vector<db::ApprovalWorkflowSteps> steps;
    for (const auto& s : req.steps) steps.push_back(s.ToEntity());
    svc.BulkCreate(Tenant(c), req.workflow_id, std::move(steps));  // always fails
  });
  g.Put("/workflow/:workflowId/reorder", WithPathNumber("workflowId", kBadWorkflowId, [&svc](web::Ctx& c, uint32_t id) {
    ReorderApprovalWorkflowStepsRequest req;
    validator::ParseAndValidate(c, req);
    svc.ReorderSteps(Tenant(c), id, req.ToStepOrders());
    Ok(c, "ApprovalWorkflowSteps successfully reordered");
  }));
}

db::ApprovalWorkflowSteps CreateApprovalWorkflowStepsRequest::ToEntity() const {
  db::ApprovalWorkflowSteps s;
  s.workflow_id = service::ColumnId(workflow_id, "workflowId");
  s.step_order = step_order;
  s.step_name = step_name;
  s.required_user_level_id = service::ColumnId(approver_role_id, "approverRoleId");
  s.can_skip = is_optional;
  s.is_active = true;
  return s;
}

db::ApprovalWorkflowSteps UpdateApprovalWorkflowStepsRequest::ToEntity() const {
  db::ApprovalWorkflowSteps s;
  s.step_order = step_order.value_or(0);
  s.step_name = step_name.value_or("");
  s.required_user_level_id = approver_role_id ? service::ColumnId(*approver_role_id, "approverRoleId") : 0;
  s.can_skip = is_optional;
  return s;
}

std::vector<std::pair<uint32_t, int32_t>> ReorderApprovalWorkflowStepsRequest::ToStepOrders() const {
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (const auto& e : step_orders) out.emplace_back(e.id, e.step_order);
  return out;
}

}  // namespace approval_workflow_steps

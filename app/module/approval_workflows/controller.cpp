#include <boost/json.hpp>

#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/approval_workflows/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace approval_workflows {

namespace {

const std::string kBadId = "Invalid ID format";

}  // namespace

// `ApprovalWorkflowsQueryRequestContext.ToParamRequest`.
ApprovalWorkflowsQueryRequest QueryOf(const web::Ctx& c) {
  ApprovalWorkflowsQueryRequest q;
  q.name = service::QueryText(c, "name");
  q.description = service::QueryText(c, "description");
  q.is_active = service::QueryBool(c, "isActive");
  q.is_default = service::QueryBool(c, "isDefault");
  q.pagination = paginator::Paginate(c);
  return q;
}

void RegisterApprovalWorkflowsRoutes(web::App& app, ApprovalWorkflowsService& svc, std::shared_ptr<logger::Logger> log) {
  using response::Ok;
  using service::WithPathNumber;
  using service::Tenant;
  auto g = app.MakeGroup("/approval-workflows");

  g.Get("/", [&svc, log](web::Ctx& c) {
    auto req = QueryOf(c);
    log->Info().Any("clientId", Tenant(c) ? boost::json::value(*Tenant(c)) : nullptr).Msg();
    boost::json::array data;
    for (const auto& w : svc.GetAll(Tenant(c), req)) data.emplace_back(db::ToJson(w));
    Ok(c, "ApprovalWorkflows list successfully retrieved", std::move(data), req.pagination.ToJson());
  });
  g.Get("/default", [&svc](web::Ctx& c) {
    Ok(c, "Default ApprovalWorkflows successfully retrieved", db::ToJson(svc.GetDefault(Tenant(c))));
  });
  g.Get("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    Ok(c, "ApprovalWorkflows successfully retrieved", db::ToJson(svc.FindOne(Tenant(c), id)));
  }));
  g.Get("/:id/with-steps", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    auto [workflow, steps] = svc.GetWorkflowWithSteps(Tenant(c), id);
    Ok(c, "ApprovalWorkflows with steps successfully retrieved",
       boost::json::object{{"workflow", db::ToJson(workflow)}, {"steps", approval_workflow_steps::StepsJson(steps)}});
  }));
  g.Post("/", [&svc](web::Ctx& c) {
    ApprovalWorkflowsCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto created = svc.Create(Tenant(c), WorkflowOf(req), StepsOf(req.steps));
    Ok(c, "ApprovalWorkflows successfully created", db::ToJson(created));
  });
  g.Post("/with-steps", [&svc](web::Ctx& c) {
    ApprovalWorkflowsWithStepsCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto created = svc.CreateWorkflowWithSteps(Tenant(c), WorkflowOf(req), StepsOf(req.steps));
    Ok(c, "ApprovalWorkflows with steps successfully created", db::ToJson(created));
  });
  g.Put("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    ApprovalWorkflowsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    svc.Update(Tenant(c), id, WorkflowOf(req));
    Ok(c, "ApprovalWorkflows successfully updated");
  }));
  g.Put("/:id/with-steps", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    ApprovalWorkflowsWithStepsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    svc.UpdateWorkflowWithSteps(Tenant(c), id, WorkflowOf(req), StepsOf(req.steps, id));
    Ok(c, "ApprovalWorkflows with steps successfully updated");
  }));
  g.Put("/:id/set-default", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    svc.SetDefault(Tenant(c), id);
    Ok(c, "ApprovalWorkflows successfully set as default");
  }));
  g.Put("/:id/activate", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    svc.ActivateWorkflow(Tenant(c), id);
    Ok(c, "ApprovalWorkflows successfully activated");
  }));
  g.Put("/:id/deactivate", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    svc.DeactivateWorkflow(Tenant(c), id);
    Ok(c, "ApprovalWorkflows successfully deactivated");
  }));
  g.Delete("/:id", WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
    svc.Delete(Tenant(c), id);
    Ok(c, "ApprovalWorkflows successfully deleted");
  }));
}

db::ApprovalWorkflowSteps ApprovalWorkflowStepRequest::ToEntity(uint32_t workflow_id) const {
  db::ApprovalWorkflowSteps s;
  s.workflow_id = service::ColumnId(workflow_id, "workflow id");
  s.step_order = step_order;
  s.step_name = step_name;
  s.required_user_level_id = service::ColumnId(required_user_level_id, "requiredUserLevelId");
  s.can_skip = can_skip;
  s.auto_approve_after_hours = auto_approve_after_hours;
  s.is_active = is_active;
  return s;
}

std::vector<db::ApprovalWorkflowSteps> StepsOf(const std::vector<ApprovalWorkflowStepRequest>& steps,
                                               uint32_t workflow_id) {
  std::vector<db::ApprovalWorkflowSteps> out;
  for (const auto& s : steps) out.push_back(s.ToEntity(workflow_id));
  return out;
}

}  // namespace approval_workflows

#pragma once
// Approval workflow steps: single steps of a tenant's workflows.
#include <memory>
#include <vector>

#include <boost/json/array.hpp>

#include "app/module/approval_workflow_steps/repository.hpp"
#include "app/module/approval_workflow_steps/request.hpp"
#include "app/module/approval_workflow_steps/service.hpp"

namespace web {
class App;
class Ctx;
}

namespace approval_workflow_steps {

// Steps as answers carry them (an empty list as []).
boost::json::array StepsJson(const std::vector<db::ApprovalWorkflowSteps>& steps);

// The list filter of GET /approval-workflow-steps, from the query string.
GetApprovalWorkflowStepsRequest QueryOf(const web::Ctx& ctx);

// Mounts the group /approval-workflow-steps.
void RegisterApprovalWorkflowStepsRoutes(web::App& app, ApprovalWorkflowStepsService& service,
                                         std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflow_steps

#pragma once
// Approval workflow steps: single steps of a tenant's workflows.
#include <memory>
#include <vector>

#include <boost/json/array.hpp>

#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval_workflow_steps/service.hpp"

namespace web {
class App;
}
namespace apidoc {
class Document;
}

namespace approval_workflow_steps {

// Steps as answers carry them (an empty list as []).
boost::json::array StepsJson(const std::vector<db::ApprovalWorkflowSteps>& steps);

// Mounts the group /approval-workflow-steps, each route described where it is mounted.
void RegisterApprovalWorkflowStepsRoutes(web::App& app, apidoc::Document& docs, ApprovalWorkflowStepsService& service,
                                         std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflow_steps

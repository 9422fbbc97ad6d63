#pragma once
// Approval workflow steps: single steps of a tenant's workflows.
#include <memory>
#include <vector>

#include <boost/json/array.hpp>

#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval_workflow_steps/service.hpp"
#include "app/module/kit/module.hpp"

namespace web {
class App;
}
namespace apidoc {
class Document;
}

namespace approval_workflow_steps {

// Steps as answers carry them (an empty list as []).
boost::json::array StepsJson(const std::vector<db::ApprovalWorkflowSteps>& steps);

// The group /approval-workflow-steps over the service the application shares, each route described where it is
// mounted.
std::unique_ptr<kit::Module> NewApprovalWorkflowStepsModule(ApprovalWorkflowStepsService& service,
                                                            std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflow_steps

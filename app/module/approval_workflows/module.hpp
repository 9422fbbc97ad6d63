#pragma once
// Approval workflows: a tenant's workflow definitions with their ordered steps, and which of them
// is the default.
#include <memory>

#include "app/module/approval/workflows.hpp"
#include "app/module/approval_workflows/service.hpp"
#include "app/module/kit/module.hpp"

namespace web {
class App;
}
namespace apidoc {
class Document;
}

namespace approval_workflows {

// The group /approval-workflows over the service the application shares, each route described where it is
// mounted.
std::unique_ptr<kit::Module> NewApprovalWorkflowsModule(ApprovalWorkflowsService& service,
                                                        std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflows

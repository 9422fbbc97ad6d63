#pragma once
// Approval workflows: a tenant's workflow definitions with their ordered steps, and which of them
// is the default.
#include <memory>

#include "app/module/approval/workflows.hpp"
#include "app/module/approval_workflows/service.hpp"

namespace web {
class App;
}
namespace apidoc {
class Document;
}

namespace approval_workflows {

// Mounts the group /approval-workflows, each route described where it is mounted.
void RegisterApprovalWorkflowsRoutes(web::App& app, apidoc::Document& docs, ApprovalWorkflowsService& service,
                                     std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflows

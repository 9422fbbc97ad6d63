#pragma once
// Approval workflows: a tenant's workflow definitions with their ordered steps, and which of them
// is the default.
#include <memory>

#include "app/module/approval_workflows/repository.hpp"
#include "app/module/approval_workflows/request.hpp"
#include "app/module/approval_workflows/service.hpp"

namespace web {
class App;
class Ctx;
}

namespace approval_workflows {

// The list filter of GET /approval-workflows, from the query string.
ApprovalWorkflowsQueryRequest QueryOf(const web::Ctx& ctx);

// Mounts the group /approval-workflows.
void RegisterApprovalWorkflowsRoutes(web::App& app, ApprovalWorkflowsService& service,
                                     std::shared_ptr<logger::Logger> log);

}  // namespace approval_workflows

#pragma once
// The rules by which a tenant defines its approval workflows: what makes a workflow valid, how it
// is created or its steps replaced (each as one transaction), which workflow is the default, and
// when a workflow may be activated, deactivated or deleted. Every change of an existing workflow
// runs in a transaction that first locks its row (see ApprovalWorkflowsRepository), so it waits
// for the approval flows being opened or moved on it and then judges them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/module/approval/workflows.hpp"

namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace user_levels {
class UserLevelsRepository;
}
namespace approval_workflow_steps {
class ApprovalWorkflowStepsRepository;
}

namespace approval_workflows {

using Tenant = std::optional<std::string>;

class ApprovalWorkflowsService {
 public:
  ApprovalWorkflowsService(db::Database& database, ApprovalWorkflowsRepository& repo,
                           approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
                           user_levels::UserLevelsRepository& levels, std::shared_ptr<logger::Logger> log)
      : db_(database), repo_(repo), steps_(steps), levels_(levels), log_(std::move(log)) {}

  // Sets is_active after the workflow's steps pass ValidateWorkflow.
  void ActivateWorkflow(const Tenant& tenant, uint32_t id);
  // Validates, then stores the workflow and its steps (numbered 1..n) in one transaction.
  db::ApprovalWorkflows Create(const Tenant& tenant, db::ApprovalWorkflows workflow,
                               std::vector<db::ApprovalWorkflowSteps> steps);
  db::ApprovalWorkflows CreateWorkflowWithSteps(const Tenant& tenant, db::ApprovalWorkflows workflow,
                                                std::vector<db::ApprovalWorkflowSteps> steps);
  void DeactivateWorkflow(const Tenant& tenant, uint32_t id);
  // Clears is_active unless the workflow is the tenant's default or active approval flows run
  // through it.
  void Delete(const Tenant& tenant, uint32_t id);
  db::ApprovalWorkflows FindOne(const Tenant& tenant, uint32_t id);
  std::vector<db::ApprovalWorkflows> GetAll(const Tenant& tenant, const Filters& filters, paginator::Pagination& p);
  db::ApprovalWorkflows GetDefault(const Tenant& tenant);
  // The active workflow and all its steps by step_order.
  std::pair<db::ApprovalWorkflows, std::vector<db::ApprovalWorkflowSteps>> GetWorkflowWithSteps(const Tenant& tenant,
                                                                                                uint32_t id);
  // Makes the active workflow the tenant's only default, in one transaction. Needs a tenant.
  void SetDefault(const Tenant& tenant, uint32_t id);
  // Writes the record's present fields to the tenant's active workflow; isActive false is refused
  // while active approval flows run through it.
  void Update(const Tenant& tenant, uint32_t id, db::ApprovalWorkflows workflow);
  // Validates, then replaces the workflow's fields and all its steps in one transaction; refused
  // while active approval flows run through the workflow.
  void UpdateWorkflowWithSteps(const Tenant& tenant, uint32_t id, db::ApprovalWorkflows workflow,
                               std::vector<db::ApprovalWorkflowSteps> steps);

 private:
  // The messages of every fault of the workflow and its steps (none: valid).
  Verdict ValidateWorkflow(const Tenant& tenant, const db::ApprovalWorkflows& workflow,
                           const std::vector<db::ApprovalWorkflowSteps>& steps) const;
  // Not the tenant's default and no active approval flow runs through it (read through
  // `workflows`, the store inside the caller's transaction); else the reason.
  std::pair<bool, std::string> CanDelete(ApprovalWorkflowsRepository& workflows, const Tenant& tenant, uint32_t id);

  db::Database& db_;
  ApprovalWorkflowsRepository& repo_;
  approval_workflow_steps::ApprovalWorkflowStepsRepository& steps_;
  user_levels::UserLevelsRepository& levels_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace approval_workflows

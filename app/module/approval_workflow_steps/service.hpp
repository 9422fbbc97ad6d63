#pragma once
// Single steps of a tenant's workflows: read, add at a free position, change, delete, renumber.
// Every write that depends on the other steps' positions runs in a transaction that holds the
// workflow row's lock, so two writers cannot both take one position.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval/workflows.hpp"

namespace db {
class Database;
class Executor;
}  // namespace db
namespace logger {
class Logger;
}
namespace user_levels {
class UserLevelsRepository;
}
namespace approval_workflows {
class ApprovalWorkflowsRepository;
}

namespace approval_workflow_steps {

using Tenant = std::optional<std::string>;
using approval_workflows::Verdict;

class ApprovalWorkflowStepsService {
 public:
  ApprovalWorkflowStepsService(db::Database& database, ApprovalWorkflowStepsRepository& repo,
                               approval_workflows::ApprovalWorkflowsRepository& workflows,
                               user_levels::UserLevelsRepository& levels, std::shared_ptr<logger::Logger> log)
      : db_(database), repo_(repo), workflows_(workflows), levels_(levels), log_(std::move(log)) {}

  // Checks a batch of new steps; stores none of them, and fails even when every step passes.
  std::vector<db::ApprovalWorkflowSteps> BulkCreate(const Tenant& tenant, uint32_t workflow_id,
                                                    std::vector<db::ApprovalWorkflowSteps> steps);
  db::ApprovalWorkflowSteps Create(const Tenant& tenant, db::ApprovalWorkflowSteps step);
  void Delete(const Tenant& tenant, uint32_t id);
  db::ApprovalWorkflowSteps FindOne(const Tenant& tenant, uint32_t id);
  std::vector<db::ApprovalWorkflowSteps> GetAll(const Tenant& tenant, const Filters& filters, int64_t page,
                                                int64_t limit, paginator::Pagination& paging);
  std::vector<db::ApprovalWorkflowSteps> GetByWorkflowID(const Tenant& tenant, uint32_t workflow_id);
  // The active steps that require the level, by workflow then order.
  std::vector<db::ApprovalWorkflowSteps> GetStepsByUserLevel(const Tenant& tenant, uint32_t level_id);
  // Gives the named steps their new orders in one transaction; refuses foreign steps, repeated
  // orders (also against the steps not named) and moving a step at which active flows stand.
  void ReorderSteps(const Tenant& tenant, uint32_t workflow_id, const std::vector<std::pair<uint32_t, int32_t>>& pairs);
  void Update(const Tenant& tenant, uint32_t id, db::ApprovalWorkflowSteps step);

 private:
  // The messages of every fault of the step (none: valid).
  Verdict ValidateStep(const Tenant& tenant, const db::ApprovalWorkflowSteps& step) const;
  // Whether no step of the workflow holds `order`, or only the step `ignore` does.
  bool ValidateStepOrder(const Tenant& tenant, uint32_t workflow_id, int32_t order, std::optional<uint32_t> ignore);
  // The tenant's active workflow must exist: else "workflow not found: record not found".
  void RequireWorkflow(const Tenant& tenant, int64_t workflow_id);
  // ValidateStepOrder inside a transaction, holding the workflow row's lock from then on.
  bool ValidateStepOrderLocked(db::Executor& tx, const Tenant& tenant, uint32_t workflow_id, int32_t order,
                               std::optional<uint32_t> ignore);
  // Locks the workflow row for the rest of the transaction; its absence fails as "record not found".
  void LockWorkflow(db::Executor& tx, int32_t workflow_id);
  // Refuses to move or delete a step at which active approval flows stand.
  void RequireNoActiveFlowsAt(db::Executor& ex, int64_t step_id);

  db::Database& db_;
  ApprovalWorkflowStepsRepository& repo_;
  approval_workflows::ApprovalWorkflowsRepository& workflows_;
  user_levels::UserLevelsRepository& levels_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace approval_workflow_steps

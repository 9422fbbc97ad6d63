#pragma once
// The store of the ordered steps of approval workflows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/paginator.hpp"
#include "app/database/query.hpp"

namespace approval_workflow_steps {

using Tenant = std::optional<std::string>;
// Narrows a list's condition by the request's filters (the routes' filter declarations).
using Filters = std::function<void(db::Where<db::ApprovalWorkflowSteps>&)>;

// One entry of a reorder: the step and its new position.
struct StepOrderEntry {
  int64_t id{};
  int32_t step_order{};
};

// Steps are hidden by their own is_active only where a read says "active". Single-row reads
// that find nothing throw db::NotFound(); two rows at one position
// resolve to the smaller id. Reads load each step's workflow and required level.
class ApprovalWorkflowStepsRepository {
 public:
  explicit ApprovalWorkflowStepsRepository(db::Executor& ex) : ex_(ex) {}
  ApprovalWorkflowStepsRepository In(db::Executor& tx) const { return ApprovalWorkflowStepsRepository(tx); }

  // Whether the step may be deleted and, when not, why (active flows standing at it, step logs
  // at its position).
  std::pair<bool, std::vector<std::string>> CheckStepDependencies(const Tenant& tenant, int64_t id);
  db::ApprovalWorkflowSteps Create(const Tenant& tenant, db::ApprovalWorkflowSteps row);
  void Delete(const Tenant& tenant, int64_t id);
  // The step at that position, active or not.
  db::ApprovalWorkflowSteps FindByWorkflowAndStep(const Tenant& tenant, int64_t workflow_id, int32_t step_order);
  db::ApprovalWorkflowSteps FindOne(const Tenant& tenant, int64_t id);
  std::vector<db::ApprovalWorkflowSteps> GetActiveByWorkflowId(const Tenant& tenant, int64_t workflow_id);
  // The tenant's steps (active or not) with the filters, by workflow then position; a limit
  // below 1 pages by 10, and the meta carries page, limit, count and totalPage.
  std::vector<db::ApprovalWorkflowSteps> GetAll(const Tenant& tenant, const Filters& filters, int64_t page,
                                                int64_t limit, paginator::Pagination& paging);
  std::vector<db::ApprovalWorkflowSteps> GetByWorkflowId(const Tenant& tenant, int64_t workflow_id);
  // The highest step_order of the workflow, 0 without steps.
  int32_t GetMaxStepOrder(const Tenant& tenant, int64_t workflow_id);
  // The first active step after `current` (gaps and inactive steps passed over).
  db::ApprovalWorkflowSteps GetNextStep(const Tenant& tenant, int64_t workflow_id, int32_t current);
  // The last active step before `current`.
  db::ApprovalWorkflowSteps GetPreviousStep(const Tenant& tenant, int64_t workflow_id, int32_t current);
  std::vector<db::ApprovalWorkflowSteps> GetStepsByUserLevel(const Tenant& tenant, int64_t user_level_id);
  // Writes each entry's order in one transaction; entries naming no step of the workflow
  // change nothing.
  void ReorderSteps(const Tenant& tenant, int64_t workflow_id, const std::vector<StepOrderEntry>& entries);
  // Writes workflow_id, step_order, required_user_level_id when not 0, step_name when not empty,
  // and can_skip, auto_approve_after_hours, is_active when present. No tenant condition: the
  // callers read the step within the tenant first (or use the tenant-checked form).
  void Update(int64_t id, db::ApprovalWorkflowSteps row);
  // The same, only when the step belongs to the tenant; false when no row matched.
  bool Update(const Tenant& tenant, int64_t id, db::ApprovalWorkflowSteps row);
  // Whether the active steps run 1, 2, 3... without repeats; the messages say what is wrong.
  std::pair<bool, std::vector<std::string>> ValidateStepSequence(const Tenant& tenant, int64_t workflow_id);

  // Inside a transaction: locks the workflow row (FOR UPDATE), so that writers of its steps
  // take turns, then returns the step at `step_order` (nullopt when the position is free). A
  // caller that refuses a second step at one position checks this before writing.
  std::optional<db::ApprovalWorkflowSteps> FindAtPositionForUpdate(const Tenant& tenant, int64_t workflow_id,
                                                                   int32_t step_order);

  // For the step service: how many approval flows (of any tenant) are active (status 1 or 4)
  // and stand at the step's current position of its workflow.
  int64_t CountActiveFlowsAtStep(int64_t id);

 private:
  std::vector<db::ApprovalWorkflowSteps> Read(const db::Where<db::ApprovalWorkflowSteps>& where,
                                              std::vector<db::Order> order, int64_t limit = -1, int64_t offset = 0);
  db::ApprovalWorkflowSteps First(const db::Where<db::ApprovalWorkflowSteps>& where, std::vector<db::Order> order);
  db::Executor& ex_;
};

}  // namespace approval_workflow_steps

/*
 * Keeps the rules for the steps of a tenant's workflows: positions stay distinct within a
 * workflow, required levels belong to the tenant, and a step where active flows stand is neither
 * moved nor deleted. Writers first check outside a transaction, to refuse early, and then check
 * inside one whatever a concurrent writer could have changed. Update, Delete and ReorderSteps take
 * the workflow's row lock before anything else in their transaction, so they run one at a time per
 * workflow. Clashes with stored state are mostly thrown as db::StateConflict, bad input as
 * std::runtime_error. Reads go straight to the repository.
 */
#include "app/module/approval_workflow_steps/service.hpp"

#include <map>
#include <set>
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/user_levels/module.hpp"
#include "base/text.hpp"

namespace approval_workflow_steps {

using db::ApprovalWorkflowSteps;
using std::to_string;

namespace {

// Shared by the early check and the one inside the transaction, so a client gets the same text
// whichever of them refuses.
constexpr std::string_view kOrderTaken = "step order already exists in this workflow";

std::string ActiveFlowsAtStep(int64_t n) { return to_string(n) + " active approval flows are currently at this step"; }

// Whether a position holding `at` (nullopt: nothing) is free for the step `ignore`.
bool Free(const std::optional<ApprovalWorkflowSteps>& at, std::optional<uint32_t> ignore) {
  // The ignored id lets a step count its own position as free. If step 7 holds the position, it is
  // free for 7 but taken for step 9 or for a new step, which passes nullopt.
  return !at || (ignore && int64_t(*ignore) == at->id);
}

}  // namespace

// Used for its exception alone; the workflow that was found is dropped.
void ApprovalWorkflowStepsService::RequireWorkflow(const Tenant& tenant, int64_t workflow_id) {
  try {
    workflows_.FindOne(tenant, workflow_id);
  } catch (const db::NotFound& e) {
    // Only a missing workflow is reworded; the database being away stays what it is (503).
    throw std::runtime_error(std::string("workflow not found: ") + e.what());
  }
}

// Serialises changes to one workflow's steps; it must run inside the transaction whose later reads
// it protects.
void ApprovalWorkflowStepsService::LockWorkflow(db::Executor& tx, int32_t workflow_id) {
  // No tenant is passed, because callers have already found the step or the workflow under their
  // tenant. A workflow that vanished since then is reported as not found.
  if (!workflows_.In(tx).LockForUpdate(std::nullopt, workflow_id)) throw db::NotFound();
}

void ApprovalWorkflowStepsService::RequireNoActiveFlowsAt(db::Executor& ex, int64_t step_id) {
  // Zero is the only count that passes; any other becomes part of the message, so the client
  // learns how many flows are in the way.
  if (auto n = repo_.In(ex).CountActiveFlowsAtStep(step_id)) throw db::StateConflict(ActiveFlowsAtStep(n));
}

// Early check without a lock: its answer may be out of date by the time of the write, so a writer
// has to repeat it inside the transaction.
bool ApprovalWorkflowStepsService::ValidateStepOrder(const Tenant& tenant, uint32_t workflow_id, int32_t order,
                                                     std::optional<uint32_t> ignore) {
  try {
    return Free(repo_.FindByWorkflowAndStep(tenant, workflow_id, order), ignore);
  } catch (const db::NotFound&) {
    // A missing row is the good case here. Other database errors are not caught and must not be
    // taken for a free position.
    return true;
  }
}

// The same test through a locking read in the caller's transaction. An empty position comes back
// as nullopt here, so no exception needs translating.
bool ApprovalWorkflowStepsService::ValidateStepOrderLocked(db::Executor& tx, const Tenant& tenant, uint32_t workflow_id,
                                                           int32_t order, std::optional<uint32_t> ignore) {
  return Free(repo_.In(tx).FindAtPositionForUpdate(tenant, workflow_id, order), ignore);
}

// Collects all problems instead of stopping at the first, so the client can mend them together. It
// looks at the entity alone and needs no database.
Verdict ApprovalWorkflowStepsService::ValidateStep(const Tenant&, const ApprovalWorkflowSteps& step) const {
  Verdict v;
  auto add = [&v](std::string m) { v.messages.push_back(std::move(m)); };
  if (step.step_name.empty()) add("step name is required");
  // An empty name yields this message as well as the previous one. Lengths are counted in bytes,
  // so an accented letter in UTF-8 counts as more than one.
  if (step.step_name.size() < 3) add("step name must be at least 3 characters");
  if (step.step_name.size() > 500) add("step name must not exceed 500 characters");
  if (step.step_order < 1) add("step order must be at least 1");
  if (step.required_user_level_id == 0) add("required user level ID is required");
  // Absent hours are valid; the bounds apply to a present value only, so 1 and 720 pass while 0
  // and 721 do not.
  if (step.auto_approve_after_hours && *step.auto_approve_after_hours < 1)
    add("auto approve after hours must be at least 1");
  if (step.auto_approve_after_hours && *step.auto_approve_after_hours > 720)
    add("auto approve after hours must not exceed 720 (30 days)");
  v.valid = v.messages.empty();
  return v;
}

// Checks run in the order workflow, position, fields, level, and the first failure decides the
// error. Everything before the transaction only reads.
ApprovalWorkflowSteps ApprovalWorkflowStepsService::Create(const Tenant& tenant, ApprovalWorkflowSteps step) {
  RequireWorkflow(tenant, step.workflow_id);
  if (!ValidateStepOrder(tenant, step.workflow_id, step.step_order, std::nullopt))
    throw db::StateConflict(std::string(kOrderTaken));
  auto verdict = ValidateStep(tenant, step);
  if (!verdict.valid) throw std::runtime_error("validation failed: " + service::BracketList(verdict.messages));
  // The lookup takes a list and returns those of its levels that the tenant has, so an empty
  // result means that this one is unknown to the tenant.
  if (levels_.FindMany(tenant, {step.required_user_level_id}).empty())
    throw std::runtime_error("required user level " + to_string(step.required_user_level_id) + " not found");
  return db_.Transaction([&](db::Tx& tx) {
    // Checked again under the workflow's lock: a concurrent writer may have taken the position.
    if (!ValidateStepOrderLocked(tx, tenant, step.workflow_id, step.step_order, std::nullopt))
      throw db::StateConflict(std::string(kOrderTaken));
    // The stored row becomes the transaction's result and so the caller's answer.
    return repo_.In(tx).Create(tenant, step);
  });
}

void ApprovalWorkflowStepsService::Update(const Tenant& tenant, uint32_t id, ApprovalWorkflowSteps step) {
  // This first read finds the step under the tenant and tells which workflow to lock; its position
  // is not relied on.
  auto current = repo_.FindOne(tenant, id);
  // Zero means that the level was not sent, so there is nothing to look up.
  if (step.required_user_level_id != 0 && levels_.FindMany(tenant, {step.required_user_level_id}).empty())
    throw std::runtime_error("required user level " + to_string(step.required_user_level_id) + " not found");
  db_.Transaction([&](db::Tx& tx) {
    LockWorkflow(tx, current.workflow_id);
    // Read again under the lock, since another request may have moved or removed the step after
    // the first read.
    current = repo_.In(tx).FindOne(tenant, id);
    // Sending the position the step already has is no move: a step at 2 that is sent 2 along with
    // a new name is updated even while active flows stand at it.
    if (step.step_order != 0 && step.step_order != current.step_order) {
      if (!ValidateStepOrderLocked(tx, tenant, current.workflow_id, step.step_order, id))
        throw db::StateConflict(std::string(kOrderTaken));
      // Runs only for a real move, so names, levels and can_skip stay editable while flows stand
      // at the step.
      RequireNoActiveFlowsAt(tx, id);
    }
    step.workflow_id = 0;  // a step stays in its workflow
    // The write takes no tenant; the read of the same id under the tenant, earlier in this
    // transaction, is what confines it.
    repo_.In(tx).Update(id, step);
  });
}

void ApprovalWorkflowStepsService::Delete(const Tenant& tenant, uint32_t id) {
  // Gives the workflow to lock and ends the call for a step the tenant does not have, before a
  // transaction is opened.
  auto step = repo_.FindOne(tenant, id);
  db_.Transaction([&](db::Tx& tx) {
    LockWorkflow(tx, step.workflow_id);
    // Counted in the same transaction as the removal and after the lock, so the count and the
    // deletion belong together.
    RequireNoActiveFlowsAt(tx, id);
    repo_.In(tx).Delete(tenant, id);
  });
}

ApprovalWorkflowSteps ApprovalWorkflowStepsService::FindOne(const Tenant& tenant, uint32_t id) {
  return repo_.FindOne(tenant, id);
}

std::vector<ApprovalWorkflowSteps> ApprovalWorkflowStepsService::GetAll(const Tenant& tenant, const Filters& filters,
                                                                        int64_t page, int64_t limit,
                                                                        paginator::Pagination& paging) {
  return repo_.GetAll(tenant, filters, page, limit, paging);
}

std::vector<ApprovalWorkflowSteps> ApprovalWorkflowStepsService::GetByWorkflowID(const Tenant& tenant,
                                                                                 uint32_t workflow_id) {
  return repo_.GetByWorkflowId(tenant, workflow_id);
}

std::vector<ApprovalWorkflowSteps> ApprovalWorkflowStepsService::GetStepsByUserLevel(const Tenant& tenant,
                                                                                     uint32_t level_id) {
  return repo_.GetStepsByUserLevel(tenant, level_id);
}

// Suppose steps 7, 9 and 11 stand at 1, 2 and 3. The pairs 7 to 2 and 9 to 1 give 2, 1 and 3,
// which is accepted; 7 to 3 alone would put two steps at 3 and is refused.
void ApprovalWorkflowStepsService::ReorderSteps(const Tenant& tenant, uint32_t workflow_id,
                                                const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  RequireWorkflow(tenant, workflow_id);
  std::set<int32_t> given;
  for (const auto& [id, order] : pairs) {
    auto step = repo_.FindOne(tenant, id);
    if (step.workflow_id != int32_t(workflow_id))
      throw std::runtime_error("step with ID " + to_string(id) + " does not belong to workflow " +
                               to_string(workflow_id));
    // Two pairs aiming at one position are an error in the request itself, so this is reported
    // before any lock is taken.
    if (!given.insert(order).second) throw std::runtime_error("duplicate step order " + to_string(order));
  }
  db_.Transaction([&](db::Tx& tx) {
    LockWorkflow(tx, int32_t(workflow_id));
    auto store = repo_.In(tx);
    // The positions after the change, the steps not named included, must stay distinct.
    std::map<int64_t, int32_t> before, after;  // step id -> order
    // Read after the lock, so these are the positions that other writers using that lock can no
    // longer change.
    for (const auto& s : store.GetByWorkflowId(tenant, workflow_id)) before[s.id] = s.step_order;
    // Starting from a full copy keeps the steps that were not named in the comparison; the loop
    // below then overlays the requested positions.
    after = before;
    std::vector<StepOrderEntry> entries;
    for (const auto& [id, order] : pairs) {
      after[id] = order;
      entries.push_back({id, order});
    }
    // The request's own orders are distinct (checked above): a repeat here is a position another
    // step of the workflow holds.
    std::set<int32_t> taken;
    for (const auto& [id, order] : after)
      if (!taken.insert(order).second) throw db::StateConflict("duplicate step order " + to_string(order));
    // Only steps whose position really changes are checked, so a client may send the complete list
    // even when flows stand at a step that stays put.
    for (const auto& [id, order] : pairs)
      if (auto it = before.find(id); it != before.end() && it->second != order) RequireNoActiveFlowsAt(tx, id);
    // All entries go in one call after every check has passed, so a refusal leaves the positions
    // as they were.
    store.ReorderSteps(tenant, workflow_id, entries);
  });
}

// Stops at the first bad step but gathers the field problems of that step into one error.
std::vector<ApprovalWorkflowSteps> ApprovalWorkflowStepsService::BulkCreate(const Tenant& tenant, uint32_t workflow_id,
                                                                            std::vector<ApprovalWorkflowSteps> steps) {
  RequireWorkflow(tenant, workflow_id);
  // Catches repeats within the batch, which the lookup of stored steps cannot see.
  std::set<int32_t> seen;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto& s = steps[i];
    // Problems count the steps from 1, while the error around them names the step's position: the
    // first element with stepOrder 4 is step 4 outside and Step 1 inside.
    const auto p = to_string(i + 1);
    // The batch's workflow replaces whatever the element carried, so all checks below concern the
    // same workflow.
    s.workflow_id = int32_t(workflow_id);
    if (!seen.insert(s.step_order).second)
      throw std::runtime_error("duplicate step order " + to_string(s.step_order) + " in batch");
    // No id is ignored, because every step in the batch is new and cannot already hold its
    // position.
    if (!ValidateStepOrder(tenant, workflow_id, s.step_order, std::nullopt))
      throw std::runtime_error("step order " + to_string(s.step_order) + " already exists in workflow");
    std::vector<std::string> problems;
    if (s.required_user_level_id == 0) problems.push_back("Step " + p + ": RequiredUserLevelId is required");
    if (s.auto_approve_after_hours && *s.auto_approve_after_hours <= 0)
      problems.push_back("Step " + p + ": AutoApproveAfterHours must be positive");
    if (s.auto_approve_after_hours && *s.auto_approve_after_hours > 720)
      problems.push_back("Step " + p + ": AutoApproveAfterHours cannot exceed 720 hours (30 days)");
    if (s.step_name.size() > 500) problems.push_back("Step " + p + ": StepName cannot exceed 500 characters");
    if (!problems.empty())
      throw std::runtime_error("validation failed for step " + to_string(s.step_order) + ": " +
                               service::BracketList(problems));
  }
  // Batch creation is not offered: the call checks the batch and stores nothing.
  throw std::runtime_error("BulkCreate method not implemented yet");
}

}  // namespace approval_workflow_steps

#include "app/module/approval_workflows/service.hpp"

#include <set>
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/approval_workflows/module.hpp"
#include "app/module/user_levels/module.hpp"
#include "base/text.hpp"

namespace approval_workflows {

using db::ApprovalWorkflows;
using db::ApprovalWorkflowSteps;
using std::to_string;

namespace {

// Gives the steps their workflow and their positions 1..n, whatever order the caller gave.
void Number(std::vector<ApprovalWorkflowSteps>& steps, int32_t workflow_id) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].workflow_id = workflow_id;
    steps[i].step_order = int32_t(i + 1);
  }
}

std::string FlowsUseWorkflow(int64_t n) { return to_string(n) + " active approval flows use this workflow"; }

// Refuses `steps` (step records, in list order) whose required level is not a level of the
// tenant: "Step %d: required user level %d not found" with the step's position and the level id.
// Without a tenant any existing level passes.
void RequireTenantLevels(user_levels::UserLevelsRepository& levels, const Tenant& tenant,
                         const std::vector<ApprovalWorkflowSteps>& steps) {
  std::vector<int64_t> ids;
  for (const auto& s : steps) ids.push_back(s.required_user_level_id);
  std::set<int64_t> known;
  for (const auto& level : levels.FindMany(tenant, ids)) known.insert(level.id);
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (!known.count(steps[i].required_user_level_id))
      throw std::runtime_error("Step " + to_string(i + 1) + ": required user level " +
                               to_string(steps[i].required_user_level_id) + " not found");
}

}  // namespace

Verdict ApprovalWorkflowsService::ValidateWorkflow(const Tenant&, const ApprovalWorkflows& workflow,
                                                   const std::vector<ApprovalWorkflowSteps>& steps) const {
  Verdict v;
  auto add = [&v](std::string m) { v.messages.push_back(std::move(m)); };
  if (workflow.name.empty()) add("Workflow name is required");
  if (steps.empty()) {
    add("Workflow must have at least one step");
  } else {
    std::set<int32_t> seen;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto p = to_string(i + 1);
      const auto& s = steps[i];
      if (s.step_order != 0 && s.step_order != int32_t(i + 1))
        add("Step " + p + " has incorrect order " + to_string(s.step_order) + ", expected " + p);
      if (!seen.insert(s.step_order).second) add("Duplicate step order: " + to_string(s.step_order));
      if (s.step_name.empty()) add("Step " + p + " name is required");
      if (s.required_user_level_id == 0) add("Step " + p + " must have a required user level");
    }
  }
  v.valid = v.messages.empty();
  return v;
}

ApprovalWorkflows ApprovalWorkflowsService::Create(const Tenant& tenant, ApprovalWorkflows workflow,
                                                   std::vector<ApprovalWorkflowSteps> steps) {
  auto verdict = ValidateWorkflow(tenant, workflow, steps);
  if (!verdict.valid) throw std::runtime_error("Validation failed: " + service::BracketList(verdict.messages));
  RequireTenantLevels(levels_, tenant, steps);
  // The workflow and its steps are stored together or not at all.
  return db_.Transaction([&](db::Tx& tx) {
    auto created = repo_.In(tx).Create(tenant, workflow);
    Number(steps, created.id);
    auto step_store = steps_.In(tx);
    for (auto& s : steps) step_store.Create(tenant, s);
    return created;
  });
}

ApprovalWorkflows ApprovalWorkflowsService::CreateWorkflowWithSteps(const Tenant& tenant, ApprovalWorkflows workflow,
                                                                    std::vector<ApprovalWorkflowSteps> steps) {
  return Create(tenant, std::move(workflow), std::move(steps));
}

void ApprovalWorkflowsService::Update(const Tenant& tenant, uint32_t id, ApprovalWorkflows workflow) {
  db_.Transaction([&](db::Tx& tx) {
    auto workflows = repo_.In(tx);
    const auto locked = workflows.LockForUpdate(tenant, id);
    if (!locked || !locked->is_active.value_or(false)) throw db::NotFound();
    // Switching isActive off here is a deactivation: the same refusal while flows run through it.
    if (workflow.is_active == false)
      if (auto n = workflows.CountActiveFlows(id))
        throw db::StateConflict("Cannot deactivate workflow: " + FlowsUseWorkflow(n));
    workflows.Update(tenant, id, workflow);
  });
}

void ApprovalWorkflowsService::UpdateWorkflowWithSteps(const Tenant& tenant, uint32_t id, ApprovalWorkflows workflow,
                                                       std::vector<ApprovalWorkflowSteps> steps) {
  auto verdict = ValidateWorkflow(tenant, workflow, steps);
  if (!verdict.valid) throw std::runtime_error("Validation failed: " + service::BracketList(verdict.messages));
  repo_.FindOne(tenant, id);
  RequireTenantLevels(levels_, tenant, steps);
  db_.Transaction([&](db::Tx& tx) {
    auto workflows = repo_.In(tx);
    auto step_store = steps_.In(tx);
    // The lock keeps other step writes of this workflow out until the replacement is done.
    if (!workflows.LockForUpdate(tenant, id)) throw db::NotFound();
    if (auto n = workflows.CountActiveFlows(id))
      throw db::StateConflict("Cannot replace steps: " + FlowsUseWorkflow(n));
    workflows.Update(tenant, id, workflow);
    for (const auto& old : step_store.GetByWorkflowId(tenant, id)) step_store.Delete(tenant, old.id);
    Number(steps, int32_t(id));
    for (auto& s : steps) step_store.Create(tenant, s);
  });
}

ApprovalWorkflows ApprovalWorkflowsService::FindOne(const Tenant& tenant, uint32_t id) {
  return repo_.FindOne(tenant, id);
}

std::vector<ApprovalWorkflows> ApprovalWorkflowsService::GetAll(const Tenant& tenant, const Filters& filters,
                                                                paginator::Pagination& p) {
  return repo_.GetAll(tenant, filters, p);
}

ApprovalWorkflows ApprovalWorkflowsService::GetDefault(const Tenant& tenant) { return repo_.FindDefault(tenant); }

std::pair<ApprovalWorkflows, std::vector<ApprovalWorkflowSteps>> ApprovalWorkflowsService::GetWorkflowWithSteps(
    const Tenant& tenant, uint32_t id) {
  auto workflow = repo_.FindOne(tenant, id);
  return {std::move(workflow), steps_.GetByWorkflowId(tenant, id)};
}

void ApprovalWorkflowsService::SetDefault(const Tenant& tenant, uint32_t id) {
  // Without a tenant, clearing "the tenant's" defaults would clear every tenant's.
  if (!tenant) throw std::runtime_error("a tenant is required to set the default workflow");
  auto workflow = repo_.FindOneAnyState(tenant, id);
  if (!workflow.is_active.value_or(false)) throw db::StateConflict("cannot set inactive workflow as default");
  // The store clears and sets in one transaction: no reader sees the tenant without a default,
  // and a concurrent call waits for this one's row locks, so one default remains.
  repo_.SetDefault(tenant, id);
}

void ApprovalWorkflowsService::ActivateWorkflow(const Tenant& tenant, uint32_t id) {
  db_.Transaction([&](db::Tx& tx) {
    auto workflows = repo_.In(tx);
    // Locked first, so the steps judged are the steps the workflow is activated with.
    auto workflow = workflows.LockForUpdate(tenant, id);
    if (!workflow) throw db::NotFound();
    auto steps = steps_.In(tx).GetByWorkflowId(tenant, id);
    auto verdict = ValidateWorkflow(tenant, *workflow, steps);
    if (!verdict.valid)
      throw std::runtime_error("Cannot activate invalid workflow: " + service::BracketList(verdict.messages));
    ApprovalWorkflows change;
    change.is_active = true;
    workflows.Update(tenant, id, change);
  });
}

std::pair<bool, std::string> ApprovalWorkflowsService::CanDelete(ApprovalWorkflowsRepository& workflows,
                                                                 const Tenant& tenant, uint32_t id) {
  // Another tenant's workflow is a missing one: nothing about its flows is told.
  workflows.FindOneAnyState(tenant, id);
  try {
    if (workflows.FindDefault(tenant).id == int32_t(id)) return {false, "Cannot delete default workflow"};
  } catch (const db::NotFound&) {
  }
  if (auto n = workflows.CountActiveFlows(id)) return {false, FlowsUseWorkflow(n)};
  return {true, ""};
}

void ApprovalWorkflowsService::Delete(const Tenant& tenant, uint32_t id) {
  db_.Transaction([&](db::Tx& tx) {
    auto workflows = repo_.In(tx);
    // With the row locked, the flows counted are all there are: a submission that read the
    // workflow as active has committed its flow, and later ones will find it inactive.
    if (!workflows.LockForUpdate(tenant, id)) throw db::NotFound();  // nothing of the tenant's
    auto [may, reason] = CanDelete(workflows, tenant, id);
    if (!may) throw db::StateConflict(reason);
    workflows.Delete(tenant, id);
  });
}

void ApprovalWorkflowsService::DeactivateWorkflow(const Tenant& tenant, uint32_t id) {
  db_.Transaction([&](db::Tx& tx) {
    auto workflows = repo_.In(tx);
    if (!workflows.LockForUpdate(tenant, id)) throw db::NotFound();  // nothing of the tenant's
    try {
      if (workflows.FindDefault(tenant).id == int32_t(id))
        throw db::StateConflict("cannot deactivate default workflow");
    } catch (const db::NotFound&) {
    }
    auto [may, reason] = CanDelete(workflows, tenant, id);
    if (!may) throw db::StateConflict("Cannot deactivate workflow: " + reason);
    ApprovalWorkflows change;
    change.is_active = false;
    workflows.Update(tenant, id, change);
  });
}

}  // namespace approval_workflows

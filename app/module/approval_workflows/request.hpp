#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "utils/validator/validator.hpp"

namespace approval_workflows {

// One step of a workflow body. Its fields are judged by the service, not by rules here.
struct ApprovalWorkflowStepRequest {
  int32_t step_order{};
  std::string step_name;
  uint32_t required_user_level_id{};
  std::optional<bool> can_skip;
  std::optional<int32_t> auto_approve_after_hours;
  std::optional<bool> is_active;

  static const validator::Record<ApprovalWorkflowStepRequest> fields;

  // The step record of workflow `workflow_id` (0 while the workflow does not exist yet).
  db::ApprovalWorkflowSteps ToEntity(uint32_t workflow_id = 0) const;
};

// POST / (steps optional) and POST /with-steps (steps required, at least one).
template <bool kStepsRequired>
struct ApprovalWorkflowsCreateRequestOf {
  std::string name, description;
  std::optional<bool> is_active, is_default, requires_approval, auto_publish;
  std::vector<ApprovalWorkflowStepRequest> steps;

  static const validator::Record<ApprovalWorkflowsCreateRequestOf> fields;
};
// Both forms' field lists are compiled once, in the module's records.cpp.
extern template struct ApprovalWorkflowsCreateRequestOf<false>;
extern template struct ApprovalWorkflowsCreateRequestOf<true>;
using ApprovalWorkflowsCreateRequest = ApprovalWorkflowsCreateRequestOf<false>;
using ApprovalWorkflowsWithStepsCreateRequest = ApprovalWorkflowsCreateRequestOf<true>;
// PUT /:id/with-steps carries the same keys and rules as POST /with-steps.
using ApprovalWorkflowsWithStepsUpdateRequest = ApprovalWorkflowsWithStepsCreateRequest;

// PUT /:id: the workflow's own keys, no steps.
struct ApprovalWorkflowsUpdateRequest {
  std::string name, description;
  std::optional<bool> is_active, is_default, requires_approval, auto_publish;

  static const validator::Record<ApprovalWorkflowsUpdateRequest> fields;
};

// The workflow record of any of the bodies above (created_at and updated_at left to the store).
template <class R>
db::ApprovalWorkflows WorkflowOf(const R& r) {
  db::ApprovalWorkflows w;
  w.name = r.name;
  w.description = r.description;
  w.is_active = r.is_active;
  w.is_default = r.is_default;
  w.requires_approval = r.requires_approval;
  w.auto_publish = r.auto_publish;
  return w;
}

// The step records of a body, in list order.
std::vector<db::ApprovalWorkflowSteps> StepsOf(const std::vector<ApprovalWorkflowStepRequest>& steps,
                                               uint32_t workflow_id = 0);

}  // namespace approval_workflows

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

  static inline const auto fields = validator::record<ApprovalWorkflowStepRequest>(
      "ApprovalWorkflowStepRequest",
      validator::field(&ApprovalWorkflowStepRequest::step_order, "stepOrder"),
      validator::field(&ApprovalWorkflowStepRequest::step_name, "stepName"),
      validator::field(&ApprovalWorkflowStepRequest::required_user_level_id, "requiredUserLevelId"),
      validator::field(&ApprovalWorkflowStepRequest::can_skip, "canSkip"),
      validator::field(&ApprovalWorkflowStepRequest::auto_approve_after_hours, "autoApproveAfterHours"),
      validator::field(&ApprovalWorkflowStepRequest::is_active, "isActive"));

  // The step record of workflow `workflow_id` (0 while the workflow does not exist yet).
  db::ApprovalWorkflowSteps ToEntity(uint32_t workflow_id = 0) const;
};

// POST / (steps optional) and POST /with-steps (steps required, at least one).
template <bool kStepsRequired>
struct ApprovalWorkflowsCreateRequestOf {
  std::string name, description;
  std::optional<bool> is_active, is_default, requires_approval, auto_publish;
  std::vector<ApprovalWorkflowStepRequest> steps;

  static inline const auto fields = validator::record<ApprovalWorkflowsCreateRequestOf>(
      kStepsRequired ? "ApprovalWorkflowsWithStepsCreateRequest" : "ApprovalWorkflowsCreateRequest",
      validator::field(&ApprovalWorkflowsCreateRequestOf::name, "name", "required"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::description, "description", "required"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::is_active, "isActive"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::is_default, "isDefault"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::requires_approval, "requiresApproval"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::auto_publish, "autoPublish"),
      validator::field(&ApprovalWorkflowsCreateRequestOf::steps, "steps", kStepsRequired ? "required,min=1" : ""));
};
using ApprovalWorkflowsCreateRequest = ApprovalWorkflowsCreateRequestOf<false>;
using ApprovalWorkflowsWithStepsCreateRequest = ApprovalWorkflowsCreateRequestOf<true>;
// PUT /:id/with-steps carries the same keys and rules as POST /with-steps.
using ApprovalWorkflowsWithStepsUpdateRequest = ApprovalWorkflowsWithStepsCreateRequest;

// PUT /:id: the workflow's own keys, no steps.
struct ApprovalWorkflowsUpdateRequest {
  std::string name, description;
  std::optional<bool> is_active, is_default, requires_approval, auto_publish;

  static inline const auto fields = validator::record<ApprovalWorkflowsUpdateRequest>(
      "ApprovalWorkflowsUpdateRequest",
      validator::field(&ApprovalWorkflowsUpdateRequest::name, "name", "required"),
      validator::field(&ApprovalWorkflowsUpdateRequest::description, "description", "required"),
      validator::field(&ApprovalWorkflowsUpdateRequest::is_active, "isActive"),
      validator::field(&ApprovalWorkflowsUpdateRequest::is_default, "isDefault"),
      validator::field(&ApprovalWorkflowsUpdateRequest::requires_approval, "requiresApproval"),
      validator::field(&ApprovalWorkflowsUpdateRequest::auto_publish, "autoPublish"));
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

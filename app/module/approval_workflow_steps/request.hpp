#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "utils/validator/validator.hpp"

namespace approval_workflow_steps {

// POST / and each element of POST /bulk. An approver "role" is a user level here.
struct CreateApprovalWorkflowStepsRequest {
  uint32_t workflow_id{};
  int32_t step_order{};
  std::string step_name;
  std::optional<std::string> description;  // accepted, not stored
  uint32_t approver_role_id{};
  bool is_optional{};
  bool requires_comment{};                 // accepted, not stored
  bool auto_approve{};                     // accepted, not stored
  std::optional<int32_t> timeout_hours;    // accepted, not stored

  static inline const auto fields = validator::record<CreateApprovalWorkflowStepsRequest>(
      "CreateApprovalWorkflowStepsRequest",
      validator::field(&CreateApprovalWorkflowStepsRequest::workflow_id, "workflowId", "required"),
      validator::field(&CreateApprovalWorkflowStepsRequest::step_order, "stepOrder", "required,min=1"),
      validator::field(&CreateApprovalWorkflowStepsRequest::step_name, "stepName", "required,min=3,max=100"),
      validator::field(&CreateApprovalWorkflowStepsRequest::description, "description", "max=500"),
      validator::field(&CreateApprovalWorkflowStepsRequest::approver_role_id, "approverRoleId", "required"),
      validator::field(&CreateApprovalWorkflowStepsRequest::is_optional, "isOptional"),
      validator::field(&CreateApprovalWorkflowStepsRequest::requires_comment, "requiresComment"),
      validator::field(&CreateApprovalWorkflowStepsRequest::auto_approve, "autoApprove"),
      validator::field(&CreateApprovalWorkflowStepsRequest::timeout_hours, "timeoutHours", "min=1,max=720"));

  // A new step: active, `can_skip` from isOptional, no auto-approval hours.
  db::ApprovalWorkflowSteps ToEntity() const;
};

// PUT /:id: every key optional; rules apply to present values only.
struct UpdateApprovalWorkflowStepsRequest {
  std::optional<int32_t> step_order;
  std::optional<std::string> step_name;
  std::optional<std::string> description;  // accepted, not stored
  std::optional<uint32_t> approver_role_id;
  std::optional<bool> is_optional;
  std::optional<bool> requires_comment;    // accepted, not stored
  std::optional<bool> auto_approve;        // accepted, not stored
  std::optional<int32_t> timeout_hours;    // accepted, not stored

  static inline const auto fields = validator::record<UpdateApprovalWorkflowStepsRequest>(
      "UpdateApprovalWorkflowStepsRequest",
      validator::field(&UpdateApprovalWorkflowStepsRequest::step_order, "stepOrder", "min=1"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::step_name, "stepName", "min=3,max=100"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::description, "description", "max=500"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::approver_role_id, "approverRoleId"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::is_optional, "isOptional"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::requires_comment, "requiresComment"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::auto_approve, "autoApprove"),
      validator::field(&UpdateApprovalWorkflowStepsRequest::timeout_hours, "timeoutHours", "min=1,max=720"));

  // The fields to write: step_order, step_name, required_user_level_id when present (zero
  // otherwise, which the update skips), can_skip when present.
  db::ApprovalWorkflowSteps ToEntity() const;
};

struct BulkCreateApprovalWorkflowStepsRequest {
  uint32_t workflow_id{};
  std::vector<CreateApprovalWorkflowStepsRequest> steps;

  static inline const auto fields = validator::record<BulkCreateApprovalWorkflowStepsRequest>(
      "BulkCreateApprovalWorkflowStepsRequest",
      validator::field(&BulkCreateApprovalWorkflowStepsRequest::workflow_id, "workflowId", "required"),
      validator::field(&BulkCreateApprovalWorkflowStepsRequest::steps, "steps", "required,min=1,max=20"));
};

struct StepOrderRequest {
  uint32_t id{};
  int32_t step_order{};

  static inline const auto fields = validator::record<StepOrderRequest>(
      "StepOrderRequest", validator::field(&StepOrderRequest::id, "id", "required"),
      validator::field(&StepOrderRequest::step_order, "stepOrder", "required,min=1"));
};

struct ReorderApprovalWorkflowStepsRequest {
  std::vector<StepOrderRequest> step_orders;

  static inline const auto fields = validator::record<ReorderApprovalWorkflowStepsRequest>(
      "ReorderApprovalWorkflowStepsRequest",
      validator::field(&ReorderApprovalWorkflowStepsRequest::step_orders, "stepOrders", "required,min=1"));

  // (step id, new order) pairs in the order given.
  std::vector<std::pair<uint32_t, int32_t>> ToStepOrders() const;
};

}  // namespace approval_workflow_steps

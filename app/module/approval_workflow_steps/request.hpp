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

  static const validator::Record<CreateApprovalWorkflowStepsRequest> fields;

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

  static const validator::Record<UpdateApprovalWorkflowStepsRequest> fields;

  // The fields to write: step_order, step_name, required_user_level_id when present (zero
  // otherwise, which the update skips), can_skip when present.
  db::ApprovalWorkflowSteps ToEntity() const;
};

struct BulkCreateApprovalWorkflowStepsRequest {
  uint32_t workflow_id{};
  std::vector<CreateApprovalWorkflowStepsRequest> steps;

  static const validator::Record<BulkCreateApprovalWorkflowStepsRequest> fields;
};

struct StepOrderRequest {
  uint32_t id{};
  int32_t step_order{};

  static const validator::Record<StepOrderRequest> fields;
};

struct ReorderApprovalWorkflowStepsRequest {
  std::vector<StepOrderRequest> step_orders;

  static const validator::Record<ReorderApprovalWorkflowStepsRequest> fields;

  // (step id, new order) pairs in the order given.
  std::vector<std::pair<uint32_t, int32_t>> ToStepOrders() const;
};

}  // namespace approval_workflow_steps

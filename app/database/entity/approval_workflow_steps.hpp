#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/table.hpp"

namespace db {

// One ordered step of a workflow: flows point at it by (workflow_id, step_order), and users of
// required_user_level_id act at it. Nothing in the schema keeps orders unique or contiguous:
// the services check them under a lock of the workflow row (see the step store).
struct ApprovalWorkflowSteps {
  int32_t id{};
  int32_t workflow_id{};
  int32_t step_order{};
  std::string step_name;
  int32_t required_user_level_id{};
  std::optional<bool> can_skip;
  std::optional<int32_t> auto_approve_after_hours;
  std::optional<bool> is_active;
  std::optional<std::string> client_id;
  Time created_at{};
  Time updated_at{};

  // Relations, filled only where a read loads them (records of zero values otherwise).
  ApprovalWorkflows workflow;
  UserLevels required_user_level;
};

// Defined with its module (app/module/approval/workflow_steps.cpp).
extern const Table<ApprovalWorkflowSteps> approval_workflow_steps_table;

// The record's JSON: its columns, then "workflow" and "required_user_level".
boost::json::object ToJson(const ApprovalWorkflowSteps& row);

}  // namespace db

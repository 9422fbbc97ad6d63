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

inline const Table<ApprovalWorkflowSteps> approval_workflow_steps_table{
    "approval_workflow_steps",
    col(&ApprovalWorkflowSteps::id, "id", "serial", primary_key),
    col(&ApprovalWorkflowSteps::workflow_id, "workflow_id", "int4",
        fk(approval_workflows_table, &ApprovalWorkflows::id, cascade), index("idx_approval_workflow_steps_position")),
    col(&ApprovalWorkflowSteps::step_order, "step_order", "int4", index("idx_approval_workflow_steps_position")),
    col(&ApprovalWorkflowSteps::step_name, "step_name", "varchar"),
    col(&ApprovalWorkflowSteps::required_user_level_id, "required_user_level_id", "int4",
        fk(user_levels_table, &UserLevels::id), index),
    col(&ApprovalWorkflowSteps::can_skip, "can_skip", "boolean", default_sql("false")),
    col(&ApprovalWorkflowSteps::auto_approve_after_hours, "auto_approve_after_hours", "int4"),
    col(&ApprovalWorkflowSteps::is_active, "is_active", "boolean", default_sql("true")),
    col(&ApprovalWorkflowSteps::client_id, "client_id", "uuid"),
    col(&ApprovalWorkflowSteps::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ApprovalWorkflowSteps::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

// The record's JSON: its columns, then "workflow" and "required_user_level".
boost::json::object ToJson(const ApprovalWorkflowSteps& row);

}  // namespace db

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/table.hpp"

namespace db {

// Completed by approval_workflow_steps.hpp, which includes this header: code that handles the record includes that.
struct ApprovalWorkflowSteps;

// A named approval workflow of a tenant; its ordered steps are approval_workflow_steps rows.
struct ApprovalWorkflows {
  int32_t id{};
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> is_default;
  std::optional<bool> is_active;
  std::optional<bool> requires_approval;
  std::optional<bool> auto_publish;
  std::optional<std::string> client_id;
  Time created_at{};
  Time updated_at{};

  // Relation, filled only where a read loads it (null in JSON otherwise).
  std::optional<std::vector<ApprovalWorkflowSteps>> steps;
};

// Defined with its module (app/module/approval/workflows.cpp).
extern const Table<ApprovalWorkflows> approval_workflows_table;

// The record's JSON: its columns, then "steps" (null unless loaded).
boost::json::object ToJson(const ApprovalWorkflows& row);

}  // namespace db

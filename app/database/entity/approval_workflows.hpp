#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/table.hpp"

namespace db {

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

inline const Table<ApprovalWorkflows> approval_workflows_table{
    "approval_workflows",
    col(&ApprovalWorkflows::id, "id", "serial", primary_key),
    col(&ApprovalWorkflows::name, "name", "varchar"),
    col(&ApprovalWorkflows::description, "description", "text"),
    col(&ApprovalWorkflows::is_default, "is_default", "boolean", default_sql("false")),
    col(&ApprovalWorkflows::is_active, "is_active", "boolean", default_sql("true")),
    col(&ApprovalWorkflows::requires_approval, "requires_approval", "boolean", default_sql("true")),
    col(&ApprovalWorkflows::auto_publish, "auto_publish", "boolean", default_sql("false")),
    col(&ApprovalWorkflows::client_id, "client_id", "uuid", index),
    col(&ApprovalWorkflows::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ApprovalWorkflows::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

// The record's JSON: its columns, then "steps" (null unless loaded).
boost::json::object ToJson(const ApprovalWorkflows& row);

}  // namespace db

#include "app/database/entity/approval_workflow_steps.hpp"

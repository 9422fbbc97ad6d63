#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/table.hpp"

namespace db {

// The approval settings of one tenant (at most one row each).
struct ClientApprovalSettings {
  int32_t id{};
  std::string client_id;
  std::optional<bool> requires_approval;
  std::optional<int32_t> default_workflow_id;
  std::optional<bool> auto_publish_articles;
  std::optional<std::vector<int32_t>> approval_exempt_users;
  std::optional<std::vector<int32_t>> approval_exempt_roles;
  std::optional<std::vector<int32_t>> approval_exempt_categories;
  std::optional<boost::json::value> require_approval_for;  // a list of texts
  std::optional<boost::json::value> skip_approval_for;     // a list of texts
  std::optional<bool> is_active;
  Time created_at{};
  Time updated_at{};

  // Relations, filled only where a read loads them: client is a record of zero values
  // otherwise, workflow null.
  Clients client;
  std::optional<ApprovalWorkflows> workflow;
};

inline const Table<ClientApprovalSettings> client_approval_settings_table{
    "client_approval_settings",
    col(&ClientApprovalSettings::id, "id", "serial", primary_key),
    col(&ClientApprovalSettings::client_id, "client_id", "uuid", unique, fk(clients_table, &Clients::id, cascade)),
    col(&ClientApprovalSettings::requires_approval, "requires_approval", "boolean", default_sql("true")),
    col(&ClientApprovalSettings::default_workflow_id, "default_workflow_id", "int4",
        fk(approval_workflows_table, &ApprovalWorkflows::id)),
    col(&ClientApprovalSettings::auto_publish_articles, "auto_publish_articles", "boolean", default_sql("false")),
    col(&ClientApprovalSettings::approval_exempt_users, "approval_exempt_users", "int4[]"),
    col(&ClientApprovalSettings::approval_exempt_roles, "approval_exempt_roles", "int4[]"),
    col(&ClientApprovalSettings::approval_exempt_categories, "approval_exempt_categories", "int4[]"),
    col(&ClientApprovalSettings::require_approval_for, "require_approval_for", "jsonb"),
    col(&ClientApprovalSettings::skip_approval_for, "skip_approval_for", "jsonb"),
    col(&ClientApprovalSettings::is_active, "is_active", "boolean", default_sql("true")),
    col(&ClientApprovalSettings::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ClientApprovalSettings::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

// The record's JSON: its columns, then "client" and "workflow".
boost::json::object ToJson(const ClientApprovalSettings& row);

}  // namespace db

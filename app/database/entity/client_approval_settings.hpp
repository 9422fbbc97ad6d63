#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "app/database/entity/approval_workflow_steps.hpp"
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

// Defined with its module (app/module/client_approval_settings/client_approval_settings.cpp).
extern const Table<ClientApprovalSettings> client_approval_settings_table;

// The record's JSON: its columns, then "client" and "workflow".
boost::json::object ToJson(const ClientApprovalSettings& row);

}  // namespace db

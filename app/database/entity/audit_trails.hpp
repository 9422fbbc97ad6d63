#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// One request that passed the tenant key check: what was asked, what was answered, by whom.
struct AuditTrails {
  int64_t id{};
  std::optional<std::string> method;
  std::optional<std::string> path;  // path and query as received
  std::optional<std::string> ip;
  std::optional<int64_t> status;
  std::optional<std::string> user_id;
  std::optional<std::string> request_headers;  // JSON object: name -> list of values
  std::optional<std::string> request_body;
  std::optional<std::string> response_body;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> client_id;
  std::optional<Time> created_at;
};

// Defined with its module (app/middleware/audit.cpp).
extern const Table<AuditTrails> audit_trails_table;

}  // namespace db

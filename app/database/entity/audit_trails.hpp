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

inline const Table<AuditTrails> audit_trails_table{
    "audit_trails", col(&AuditTrails::id, "id", "bigserial", primary_key), col(&AuditTrails::method, "method", "text"),
    col(&AuditTrails::path, "path", "text"), col(&AuditTrails::ip, "ip", "text"),
    col(&AuditTrails::status, "status", "int8"), col(&AuditTrails::user_id, "user_id", "text"),
    // Every request writes these; lz4 compresses long values at a fraction of pglz's cost.
    col(&AuditTrails::request_headers, "request_headers", "text", compression("lz4")),
    col(&AuditTrails::request_body, "request_body", "text", compression("lz4")),
    col(&AuditTrails::response_body, "response_body", "text", compression("lz4")),
    col(&AuditTrails::duration_ms, "duration_ms", "int8"),
    // The visitor numbers read a tenant's recent rows: one index, not a scan of the whole trail.
    col(&AuditTrails::client_id, "client_id", "text", index("idx_audit_trails_client_created", 0)),
    col(&AuditTrails::created_at, "created_at", "timestamptz", default_sql("now()"),
        index("idx_audit_trails_client_created", 1))};

}  // namespace db

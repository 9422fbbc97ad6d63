#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// One stored session (the CSRF tokens live inside the session data).
struct CsrfTokenRecords {
  int64_t id{};
  std::optional<std::string> token;  // the session id
  std::optional<Bytes> value;        // the encoded session data
  std::optional<Time> expire_at;
  std::optional<std::string> client_id;
  std::optional<Time> created_at;
};

inline const Table<CsrfTokenRecords> csrf_token_records_table{
    "csrf_token_records",
    col(&CsrfTokenRecords::id, "id", "bigserial", primary_key),
    col(&CsrfTokenRecords::token, "token", "varchar(255)", unique),
    col(&CsrfTokenRecords::value, "value", "bytea"),
    col(&CsrfTokenRecords::expire_at, "expire_at", "timestamptz", index),
    col(&CsrfTokenRecords::client_id, "client_id", "uuid"),
    col(&CsrfTokenRecords::created_at, "created_at", "timestamptz", default_sql("now()"))};

}  // namespace db

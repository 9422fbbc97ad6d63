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

// Defined with its module (app/middleware/session.cpp).
extern const Table<CsrfTokenRecords> csrf_token_records_table;

}  // namespace db

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// Failed checks of a secret (a password, a one-time or reset code), counted per account and per
// client address in the database, so that every worker process of a pre-forked server sees the
// same counts. `subject` says what is counted, e.g. "signin:ann" or "address:203.0.113.7".
struct AuthThrottles {
  std::string subject;
  int32_t failures{};
  std::optional<Time> window_start;   // when the current count began
  std::optional<Time> blocked_until;  // checks are refused until then
};

// Defined with its module (app/module/users/repository.cpp).
extern const Table<AuthThrottles> auth_throttles_table;

}  // namespace db

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// One issued one-time code, valid for ten minutes by the database clock. The code is stored as a
// salted hash, never in clear. A code is void (is_active false) after a few wrong checks for its
// address or user name, counted in failed_checks.
struct OneTimePasswords {
  int32_t id{};
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> identity;
  std::optional<std::string> otp_code;
  std::optional<Time> valid_until;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  int32_t failed_checks{};
};

// Defined with its module (app/module/users/repository.cpp).
extern const Table<OneTimePasswords> one_time_passwords_table;

}  // namespace db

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

inline const Table<OneTimePasswords> one_time_passwords_table{
    "one_time_passwords",
    col(&OneTimePasswords::id, "id", "serial", primary_key),
    col(&OneTimePasswords::email, "email", "varchar", index),
    col(&OneTimePasswords::name, "name", "varchar"),
    col(&OneTimePasswords::identity, "identity", "varchar", index),
    col(&OneTimePasswords::otp_code, "otp_code", "varchar"),
    col(&OneTimePasswords::valid_until, "valid_until", "timestamptz", default_sql("(NOW() + INTERVAL '10 minutes')")),
    col(&OneTimePasswords::client_id, "client_id", "uuid"),
    col(&OneTimePasswords::is_active, "is_active", "boolean"),
    col(&OneTimePasswords::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&OneTimePasswords::failed_checks, "failed_checks", "int4", default_sql("0"))};

}  // namespace db

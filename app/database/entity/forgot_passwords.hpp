#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// One forgotten-password request. The reset code is stored as a salted hash, never in clear. A
// code is void (is_active false) once used, once a newer request for the account is made, or
// after a few wrong checks for the account (failed_checks); it expires an hour after created_at.
struct ForgotPasswords {
  int32_t id{};
  std::optional<std::string> keycloak_id;
  std::optional<std::string> code_request;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
  int32_t failed_checks{};
};

// Defined with its module (app/module/users/repository.cpp).
extern const Table<ForgotPasswords> forgot_passwords_table;

}  // namespace db

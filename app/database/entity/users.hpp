#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/user_levels.hpp"
#include "app/database/table.hpp"

namespace db {

// A staff account. Credentials live in the identity server; keycloak_id ties the two together
// and is the `sub` of the user's bearer tokens. No password is ever stored here.
struct Users {
  int32_t id{};
  std::string username, email, fullname;
  std::optional<std::string> address, phone_number, work_type, gender_type, identity_type, identity_group,
      identity_group_number, identity_number, date_of_birth, last_education;
  int32_t user_role_id{};
  int32_t user_level_id{};
  std::optional<std::string> keycloak_id;
  std::optional<int32_t> status_id;
  std::optional<int32_t> created_by_id;
  std::optional<std::string> profile_picture_path;
  std::optional<std::string> temp_password;
  std::optional<bool> is_email_updated;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/users/repository.cpp).
extern const Table<Users> users_table;

}  // namespace db

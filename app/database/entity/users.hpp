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

inline const Table<Users> users_table{
    "users",
    col(&Users::id, "id", "serial", primary_key),
    col(&Users::username, "username", "varchar", nullable, index),
    col(&Users::email, "email", "varchar", nullable),
    col(&Users::fullname, "fullname", "varchar", nullable),
    col(&Users::address, "address", "varchar"),
    col(&Users::phone_number, "phone_number", "varchar"),
    col(&Users::work_type, "work_type", "varchar"),
    col(&Users::gender_type, "gender_type", "varchar"),
    col(&Users::identity_type, "identity_type", "varchar"),
    col(&Users::identity_group, "identity_group", "varchar"),
    col(&Users::identity_group_number, "identity_group_number", "varchar"),
    col(&Users::identity_number, "identity_number", "varchar"),
    col(&Users::date_of_birth, "date_of_birth", "varchar"),
    col(&Users::last_education, "last_education", "varchar"),
    col(&Users::user_role_id, "user_role_id", "int4", nullable),
    col(&Users::user_level_id, "user_level_id", "int4", nullable, fk(user_levels_table, &UserLevels::id)),
    col(&Users::keycloak_id, "keycloak_id", "varchar", index),
    col(&Users::status_id, "status_id", "int4", default_sql("1")),
    col(&Users::created_by_id, "created_by_id", "int4"),
    col(&Users::profile_picture_path, "profile_picture_path", "varchar"),
    col(&Users::temp_password, "temp_password", "varchar"),
    col(&Users::is_email_updated, "is_email_updated", "boolean", default_sql("false")),
    col(&Users::client_id, "client_id", "uuid", index),
    col(&Users::is_active, "is_active", "boolean", default_sql("true")),
    col(&Users::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&Users::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

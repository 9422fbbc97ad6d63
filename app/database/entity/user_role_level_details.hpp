#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A link of a role to a user level, written when the role is created. Shared by all tenants.
struct UserRoleLevelDetails {
  int32_t id{};
  int32_t user_role_id{};
  int32_t user_level_id{};
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/user_role_level_details/user_role_level_details.cpp).
extern const Table<UserRoleLevelDetails> user_role_level_details_table;

}  // namespace db

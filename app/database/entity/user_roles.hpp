#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A named bundle of rights (its accesses and linked levels) that the front end applies. Shared by
// all tenants.
struct UserRoles {
  int32_t id{};
  std::string name;
  std::string description;
  std::string code;
  int32_t status_id{};
  std::optional<int32_t> created_by_id;
  int32_t user_level_id{};
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/user_roles/user_roles.cpp).
extern const Table<UserRoles> user_roles_table;

}  // namespace db

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// What holders of a role may do on one menu entry: six flags for the front end. Shared by all
// tenants.
struct UserRoleAccesses {
  int32_t id{};
  int32_t user_role_id{};
  int32_t menu_id{};
  bool is_view_enabled{};
  bool is_insert_enabled{};
  bool is_update_enabled{};
  bool is_delete_enabled{};
  bool is_approval_enabled{};
  bool is_admin_enabled{};
  std::optional<bool> is_active;
  std::optional<std::string> client_id;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/user_role_accesses/user_role_accesses.cpp).
extern const Table<UserRoleAccesses> user_role_accesses_table;

}  // namespace db

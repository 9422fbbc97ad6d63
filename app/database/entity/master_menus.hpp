#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// An entry of the staff front end's menu, under a master module, at a position given on creation.
// Shared by all tenants.
struct MasterMenus {
  int32_t id{};
  std::string name;
  std::string description;
  int32_t module_id{};
  std::optional<int32_t> parent_menu_id;
  std::optional<std::string> icon;
  std::string group;
  std::optional<int32_t> position;
  int32_t status_id{};
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/master_menus/master_menus.cpp).
extern const Table<MasterMenus> master_menus_table;

}  // namespace db

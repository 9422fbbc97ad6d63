#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A tenant's organisational rank; level_number 1 is the top, parent_level_id the level above.
struct UserLevels {
  int32_t id{};
  std::string name;
  std::string alias_name;
  int32_t level_number{};
  std::optional<int32_t> parent_level_id;
  std::optional<int32_t> province_id;
  std::optional<std::string> group;
  std::optional<bool> is_approval_active;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/user_levels/user_levels.cpp).
extern const Table<UserLevels> user_levels_table;

}  // namespace db

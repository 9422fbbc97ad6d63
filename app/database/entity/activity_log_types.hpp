#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

struct ActivityLogTypes {
  int32_t id{};
  std::optional<std::string> name;
  bool is_active{};
};

// Defined with its module (app/database/seeds/activity_logs_seeder.cpp).
extern const db::Table<ActivityLogTypes> activity_log_types_table;

}  // namespace db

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

inline const db::Table<ActivityLogTypes> activity_log_types_table{
    "activity_log_types", db::col(&ActivityLogTypes::id, "id", "serial", db::primary_key),
    db::col(&ActivityLogTypes::name, "name", "varchar"), db::col(&ActivityLogTypes::is_active, "is_active", "boolean")};

}  // namespace db

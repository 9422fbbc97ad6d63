#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

struct MasterStatuses {
  int32_t id{};
  std::optional<std::string> name;
  bool is_active{};
};

inline const db::Table<MasterStatuses> master_statuses_table{
    "master_statuses", db::col(&MasterStatuses::id, "id", "serial", db::primary_key),
    db::col(&MasterStatuses::name, "name", "varchar"), db::col(&MasterStatuses::is_active, "is_active", "boolean")};

}  // namespace db

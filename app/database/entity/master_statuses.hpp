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

// Defined with its module (app/database/seeds/master_statuses_seeder.cpp).
extern const db::Table<MasterStatuses> master_statuses_table;

}  // namespace db

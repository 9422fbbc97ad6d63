#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A lookup row: until set, its id is 0, its name is absent (not empty) and is_active is false.
struct MasterApprovalStatuses {
  int32_t id{};
  std::optional<std::string> name;
  bool is_active{};
};

// Defined with its module (app/database/seeds/master_approval_statuses_seeder.cpp).
extern const db::Table<MasterApprovalStatuses> master_approval_statuses_table;

}  // namespace db

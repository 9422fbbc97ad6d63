#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

struct MasterApprovalStatuses {
  int32_t id{};
  std::optional<std::string> name;
  bool is_active{};
};

inline const db::Table<MasterApprovalStatuses> master_approval_statuses_table{
    "master_approval_statuses", db::col(&MasterApprovalStatuses::id, "id", "serial", db::primary_key),
    db::col(&MasterApprovalStatuses::name, "name", "varchar"),
    db::col(&MasterApprovalStatuses::is_active, "is_active", "boolean")};

}  // namespace db

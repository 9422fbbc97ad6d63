#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A module of the staff front end: a named area and the path it lives under. Shared by all tenants.
struct MasterModules {
  int32_t id{};
  std::string name;
  std::string description;
  std::string path_url;
  int32_t status_id{};
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/master_modules/master_modules.cpp).
extern const Table<MasterModules> master_modules_table;

}  // namespace db

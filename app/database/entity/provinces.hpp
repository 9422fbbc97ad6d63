#pragma once
#include <cstdint>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A province of the region lists, shared by every tenant.
struct Provinces {
  int32_t id{};
  std::string prov_name;
  int32_t location_id{};
  int32_t status{};
  std::string timezone;
};

// Defined with its module (app/module/provinces/provinces.cpp).
extern const Table<Provinces> provinces_table;

}  // namespace db

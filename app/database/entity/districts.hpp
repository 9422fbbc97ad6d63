#pragma once
#include <cstdint>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A district of the region lists, naming its city (a plain id: nothing checks or links it).
struct Districts {
  int32_t id{};
  std::string dis_name;
  int32_t city_id{};
};

// Defined with its module (app/module/districts/districts.cpp).
extern const Table<Districts> districts_table;

}  // namespace db

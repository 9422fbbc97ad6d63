#pragma once
#include <cstdint>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A city of the region lists, naming its province (a plain id: nothing checks or links it).
struct Cities {
  int32_t id{};
  std::string city_name;
  int32_t prov_id{};
};

// Defined with its module (app/module/cities/cities.cpp).
extern const Table<Cities> cities_table;

}  // namespace db

/*
 * Declares the seeder that fills the master statuses table.
 */
#pragma once
#include "app/database/seeder.hpp"

namespace db {

struct MasterStatusesSeeder : DataSeeder {
  MasterStatusesSeeder();
};

}  // namespace db

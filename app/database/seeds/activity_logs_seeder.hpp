/*
 * Declares the seeder that fills the activity log types table.
 */
#pragma once
#include "app/database/seeder.hpp"

namespace db {

struct ActivityLogsSeeder : DataSeeder {
  ActivityLogsSeeder();
};

}  // namespace db

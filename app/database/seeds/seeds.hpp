#pragma once
// The seeding list: every seeder `-seed` runs, in order.
#include <vector>

#include "app/database/seeder.hpp"

namespace db {

// The process-wide seeders, in the order they run.
std::vector<Seeder*> DefaultSeeders();

}  // namespace db

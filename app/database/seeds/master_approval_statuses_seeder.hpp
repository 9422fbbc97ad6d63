#pragma once
#include "app/database/seeder.hpp"

namespace db {

struct MasterApprovalStatusesSeeder : DataSeeder {
  MasterApprovalStatusesSeeder();
};

}  // namespace db

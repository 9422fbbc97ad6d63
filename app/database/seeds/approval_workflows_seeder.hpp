#pragma once
#include "app/database/seeder.hpp"

namespace db {

// The two sample workflows and their five steps (no tenant, active, not default). The steps name
// user levels 3, 4 and 5, which must exist first.
struct ApprovalWorkflowsSeeder : DataSeeder {
  ApprovalWorkflowsSeeder();
  // Rows of both tables together.
  int64_t Count(Database& db) override;
};

}  // namespace db

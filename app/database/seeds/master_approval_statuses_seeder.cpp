#include "app/database/seeds/master_approval_statuses_seeder.hpp"

#include "app/database/entity/master_approval_statuses.hpp"

namespace db {

MasterApprovalStatusesSeeder::MasterApprovalStatusesSeeder()
    : DataSeeder("master_approval_statuses", {SeedRows(master_approval_statuses_table, {
                                                                                           {1, "Accepted", true},
                                                                                           {2, "Need Update", true},
                                                                                           {3, "Rejected", true},
                                                                                       })}) {}

}  // namespace db

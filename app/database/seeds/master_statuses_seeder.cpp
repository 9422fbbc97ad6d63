#include "app/database/seeds/master_statuses_seeder.hpp"

#include "app/database/entity/master_statuses.hpp"

namespace db {

MasterStatusesSeeder::MasterStatusesSeeder()
    : DataSeeder("master_statuses", {SeedRows(master_statuses_table, {
                                                                         {1, "Waiting", true},
                                                                         {2, "Active", true},
                                                                         {3, "Inactive", true},
                                                                     })}) {}

}  // namespace db

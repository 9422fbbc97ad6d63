#include "app/database/seeds/activity_logs_seeder.hpp"

#include "app/database/entity/activity_log_types.hpp"

namespace db {

ActivityLogsSeeder::ActivityLogsSeeder()
    : DataSeeder("activity_log_types", {SeedRows(activity_log_types_table, {
                                                                               {1, "Login", true},
                                                                               {2, "View", true},
                                                                               {3, "Share", true},
                                                                               {4, "Comment", true},
                                                                           })}) {}

}  // namespace db

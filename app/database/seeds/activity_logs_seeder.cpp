/*
 * Defines the activity_log_types table and the four rows it is seeded with. The seeder holds only
 * data: the inserting, the counting and the sequence move come from DataSeeder, which reaches the
 * table through the address SeedRows keeps.
 */
#include "app/database/seeds/activity_logs_seeder.hpp"

#include "app/database/entity/activity_log_types.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const db::Table<ActivityLogTypes> activity_log_types_table{
    "activity_log_types", db::col(&ActivityLogTypes::id, "id", "serial", db::primary_key),
    db::col(&ActivityLogTypes::name, "name", "varchar"), db::col(&ActivityLogTypes::is_active, "is_active", "boolean")};

}  // namespace db

namespace db {

// Ids are written out, so each name keeps its number in every database seeded from empty.
ActivityLogsSeeder::ActivityLogsSeeder()
    : DataSeeder("activity_log_types", {SeedRows(activity_log_types_table, {
                                                                               {1, "Login", true},
                                                                               {2, "View", true},
                                                                               {3, "Share", true},
                                                                               {4, "Comment", true},
                                                                           })}) {}

}  // namespace db

/*
 * Defines the master_statuses table and its three starting rows, which DataSeeder inserts in list
 * order with their ids given.
 */
#include "app/database/seeds/master_statuses_seeder.hpp"

#include "app/database/entity/master_statuses.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const db::Table<MasterStatuses> master_statuses_table{
    "master_statuses", db::col(&MasterStatuses::id, "id", "serial", db::primary_key),
    db::col(&MasterStatuses::name, "name", "varchar"), db::col(&MasterStatuses::is_active, "is_active", "boolean")};

}  // namespace db

namespace db {

// The highest id is 3, so once the sequence is moved the next row inserted without an id gets 4.
// Reordering the rows changes nothing as long as the ids stay.
MasterStatusesSeeder::MasterStatusesSeeder()
    : DataSeeder("master_statuses", {SeedRows(master_statuses_table, {
                                                                         {1, "Waiting", true},
                                                                         {2, "Active", true},
                                                                         {3, "Inactive", true},
                                                                     })}) {}

}  // namespace db

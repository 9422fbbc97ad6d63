/*
 * Defines the master_approval_statuses table and the three rows it is seeded with. The constructor
 * only hands this data to DataSeeder, whose Count and Seed do the work, so a new status is just
 * one more row here.
 */
#include "app/database/seeds/master_approval_statuses_seeder.hpp"

#include "app/database/entity/master_approval_statuses.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The order of these columns is the order of the select list, which Decode reads back by position.
const db::Table<MasterApprovalStatuses> master_approval_statuses_table{
    "master_approval_statuses", db::col(&MasterApprovalStatuses::id, "id", "serial", db::primary_key),
    db::col(&MasterApprovalStatuses::name, "name", "varchar"),
    db::col(&MasterApprovalStatuses::is_active, "is_active", "boolean")};

}  // namespace db

namespace db {

// A database that already has rows here is skipped, so an edited list reaches only empty tables.
MasterApprovalStatusesSeeder::MasterApprovalStatusesSeeder()
    : DataSeeder("master_approval_statuses", {SeedRows(master_approval_statuses_table, {
                                                                                           {1, "Accepted", true},
                                                                                           {2, "Need Update", true},
                                                                                           {3, "Rejected", true},
                                                                                       })}) {}

}  // namespace db

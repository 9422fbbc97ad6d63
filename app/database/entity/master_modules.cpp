/*
 * Maps the module record to its table, with a member pointer, a column name and an SQL type per
 * column.
 */
#include "app/database/entity/master_modules.hpp"

namespace db {

// The compiler checks the member pointers but not the strings, so renaming a column means changing
// its quoted name here too.
const Table<MasterModules> master_modules_table{
    "master_modules",
    col(&MasterModules::id, "id", "serial", primary_key),
    col(&MasterModules::name, "name", "varchar", nullable),
    col(&MasterModules::description, "description", "varchar", nullable),
    col(&MasterModules::path_url, "path_url", "varchar", nullable),
    col(&MasterModules::status_id, "status_id", "int4", nullable),
    col(&MasterModules::client_id, "client_id", "uuid"),
    col(&MasterModules::is_active, "is_active", "bool", default_sql("true")),
    col(&MasterModules::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&MasterModules::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

/*
 * Describes the master_menus table by tying each column's name and SQL type to a member of the
 * record.
 */
#include "app/database/entity/master_menus.hpp"

namespace db {

// The header's extern declaration gives this const object external linkage; without it the name
// would be local to this source. "group" is a reserved word in SQL, so statements must quote it.
const Table<MasterMenus> master_menus_table{
    "master_menus",
    col(&MasterMenus::id, "id", "serial", primary_key),
    col(&MasterMenus::name, "name", "varchar", nullable),
    col(&MasterMenus::description, "description", "varchar", nullable),
    col(&MasterMenus::module_id, "module_id", "int4", nullable),
    col(&MasterMenus::parent_menu_id, "parent_menu_id", "int4"),
    col(&MasterMenus::icon, "icon", "varchar"),
    col(&MasterMenus::group, "group", "varchar", nullable),
    col(&MasterMenus::position, "position", "int4"),
    col(&MasterMenus::status_id, "status_id", "int4", nullable),
    col(&MasterMenus::client_id, "client_id", "uuid"),
    col(&MasterMenus::is_active, "is_active", "bool", default_sql("true")),
    col(&MasterMenus::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&MasterMenus::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

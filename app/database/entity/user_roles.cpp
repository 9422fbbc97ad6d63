/*
 * Describes the user_roles table by pairing the role record's members with columns, SQL types and
 * defaults.
 */
#include "app/database/entity/user_roles.hpp"

namespace db {

// The default 1 for status_id applies only when an insert omits the column; a fresh record holds
// 0, and writing that value stores 0.
const Table<UserRoles> user_roles_table{
    "user_roles",
    col(&UserRoles::id, "id", "serial", primary_key),
    col(&UserRoles::name, "name", "varchar", nullable),
    col(&UserRoles::description, "description", "varchar", nullable),
    col(&UserRoles::code, "code", "varchar", nullable),
    col(&UserRoles::status_id, "status_id", "int4", nullable, default_sql("1")),
    col(&UserRoles::created_by_id, "created_by_id", "int4"),
    col(&UserRoles::user_level_id, "user_level_id", "int4", nullable),
    col(&UserRoles::client_id, "client_id", "uuid"),
    col(&UserRoles::is_active, "is_active", "bool", default_sql("true")),
    col(&UserRoles::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserRoles::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

/*
 * Describes the table that holds one row of rights for a role and a menu entry, column by column
 * against the record's members.
 */
#include "app/database/entity/user_role_accesses.hpp"

namespace db {

// The six right flags have no SQL default; a new record starts them at false, so a right is
// granted only where code sets it. is_active differs: it is optional in the record, and the column
// falls back to true when an insert leaves it out.
const Table<UserRoleAccesses> user_role_accesses_table{
    "user_role_accesses",
    col(&UserRoleAccesses::id, "id", "serial", primary_key),
    col(&UserRoleAccesses::user_role_id, "user_role_id", "int4", nullable),
    col(&UserRoleAccesses::menu_id, "menu_id", "int4", nullable),
    col(&UserRoleAccesses::is_view_enabled, "is_view_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_insert_enabled, "is_insert_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_update_enabled, "is_update_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_delete_enabled, "is_delete_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_approval_enabled, "is_approval_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_admin_enabled, "is_admin_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_active, "is_active", "bool", default_sql("true")),
    col(&UserRoleAccesses::client_id, "client_id", "uuid"),
    col(&UserRoleAccesses::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserRoleAccesses::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

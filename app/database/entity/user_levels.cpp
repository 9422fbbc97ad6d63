/*
 * Ties the members of a level record to the columns of user_levels, including their defaults and
 * the index on the tenant column.
 */
#include "app/database/entity/user_levels.hpp"

namespace db {

// Besides the primary key, only client_id asks for an index. is_active has no SQL default here,
// whereas is_approval_active falls back to false when an insert leaves it out.
const Table<UserLevels> user_levels_table{
    "user_levels",
    col(&UserLevels::id, "id", "serial", primary_key),
    col(&UserLevels::name, "name", "varchar", nullable),
    col(&UserLevels::alias_name, "alias_name", "varchar", nullable),
    col(&UserLevels::level_number, "level_number", "int4", nullable),
    col(&UserLevels::parent_level_id, "parent_level_id", "int4"),
    col(&UserLevels::province_id, "province_id", "int4"),
    col(&UserLevels::group, "group", "varchar"),
    col(&UserLevels::is_approval_active, "is_approval_active", "boolean", default_sql("false")),
    col(&UserLevels::client_id, "client_id", "uuid", index),
    col(&UserLevels::is_active, "is_active", "boolean"),
    col(&UserLevels::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserLevels::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

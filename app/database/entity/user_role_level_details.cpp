/*
 * Maps the link between a role and a level to its table, column by column.
 */
#include "app/database/entity/user_role_level_details.hpp"

namespace db {

// The now() defaults act only on an insert that omits the column, so an update leaves updated_at
// as it was unless it sets it.
const Table<UserRoleLevelDetails> user_role_level_details_table{
    "user_role_level_details",
    col(&UserRoleLevelDetails::id, "id", "serial", primary_key),
    col(&UserRoleLevelDetails::user_role_id, "user_role_id", "int4", nullable),
    col(&UserRoleLevelDetails::user_level_id, "user_level_id", "int4", nullable),
    col(&UserRoleLevelDetails::client_id, "client_id", "uuid"),
    col(&UserRoleLevelDetails::is_active, "is_active", "bool", default_sql("true")),
    col(&UserRoleLevelDetails::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserRoleLevelDetails::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

// The request records' headers describe their tables, whose foreign keys point at the user
// levels' table. That table is defined with its module, which the fuzz targets do not build;
// they run no statement, so a table of the key column alone stands in for it.
#include "app/database/entity/user_levels.hpp"

namespace db {
const Table<UserLevels> user_levels_table{"user_levels", col(&UserLevels::id, "id", "serial", primary_key)};
}  // namespace db

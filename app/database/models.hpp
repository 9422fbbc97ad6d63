#pragma once
#include <vector>

namespace db {

class TableBase;
struct Routine;

// The migration list: every table MigrateModels creates or completes, in creation order.
const std::vector<const TableBase*>& Models();
// The routines MigrateModels creates once their tables are there, in order.
const std::vector<const Routine*>& Routines();
// The tables whose lists show one tenant's rows newest first (the kit's lists, read by their own
// client_id): each is indexed on (client_id, id), so a page of a small tenant is read from it
// rather than by walking the whole table's ids.
const std::vector<const TableBase*>& TenantPagedTables();

}  // namespace db

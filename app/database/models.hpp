#pragma once
#include <vector>

namespace db {

class TableBase;
struct Routine;

// The migration list: every table MigrateModels creates or completes, in creation order.
const std::vector<const TableBase*>& Models();
// The routines MigrateModels creates once their tables are there, in order.
const std::vector<const Routine*>& Routines();

}  // namespace db

#pragma once
#include <vector>

namespace db {

class TableBase;

// The migration list: every table MigrateModels creates or completes, in creation order.
const std::vector<const TableBase*>& Models();

}  // namespace db

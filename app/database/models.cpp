#include "app/database/models.hpp"

#include "app/database/entity/activity_log_types.hpp"
#include "app/database/entity/master_approval_statuses.hpp"
#include "app/database/entity/master_statuses.hpp"

namespace db {

const std::vector<const TableBase*>& Models() {
  static const std::vector<const TableBase*> models{
      &master_statuses_table,
      &master_approval_statuses_table,
      &activity_log_types_table,
  };
  return models;
}

}  // namespace db

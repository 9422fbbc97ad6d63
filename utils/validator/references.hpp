#pragma once
// The check behind request records' references (`validator::field(...).Refers("table")`): any
// described table whose key is an integer `id` can be named, with no code of its own. A row
// counts as there when its id matches, it belongs to the request's tenant (where the table has
// `client_id` and a tenant is known) and it is not deleted (where the table has `is_active`,
// which a delete clears).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace web {
class App;
}

namespace db {

class Executor;
class TableBase;

struct ReferenceTarget {
  const TableBase* table = nullptr;
  bool per_tenant = false;   // has client_id
  bool soft_delete = false;  // has is_active
  int64_t max_id = 0;        // the largest id its key column holds
};
using ReferenceTargets = std::map<std::string, ReferenceTarget, std::less<>>;

// The targets among `tables`, by table name.
ReferenceTargets TargetsOf(const std::vector<const TableBase*>& tables);

// The statement that counts the rows of `target` among the ids of $1 (an int array), within the
// tenant of $2 when `with_tenant`.
std::string CountReferencedSql(const ReferenceTarget& target, bool with_tenant);

// Installs on `app` the check of references against the tables of the migration list, one
// statement per table on `database`; a row that is not there throws db::NotFound. Throws
// std::logic_error when a request record refers to a table that is not described there.
void InstallReferenceCheck(web::App& app, Executor& database);

}  // namespace db

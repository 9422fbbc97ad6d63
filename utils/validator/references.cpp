/*
 * Checks that the ids a request refers to exist, with one count query for each table and list of
 * ids. TargetsOf picks the tables that integer ids can name, InstallReferenceCheck registers a
 * check on the app that looks them up, and CountReferencedSql writes its query.
 */
#include "utils/validator/references.hpp"

#include <limits>
#include <stdexcept>

#include "app/database/executor.hpp"
#include "app/database/models.hpp"
#include "app/database/query.hpp"
#include "app/database/table.hpp"
#include "utils/validator/validator.hpp"
#include "web/http_app.hpp"

namespace db {

ReferenceTargets TargetsOf(const std::vector<const TableBase*>& tables) {
  ReferenceTargets out;
  for (const auto* table : tables) {
    const auto* id = table->find("id");
    if (!id || !id->primary_key) continue;
    const auto& type = id->sql_type;
    int64_t max_id = 0;
    if (type == "serial" || type == "int4" || type == "integer")
      max_id = std::numeric_limits<int32_t>::max();
    else if (type == "bigserial" || type == "int8" || type == "bigint")
      max_id = std::numeric_limits<int64_t>::max();
    else
      continue;  // uuid and text keys are not named by integer ids
    out.emplace(table->name(),
                ReferenceTarget{table, table->find(kClientId) != nullptr, table->find(kIsActive) != nullptr, max_id});
  }
  return out;
}

// $1 is the id array; $2 is the tenant, and the check must pass it exactly when this condition is
// written. IS NOT FALSE also counts rows whose flag is null.
std::string CountReferencedSql(const ReferenceTarget& target, bool with_tenant) {
  std::string sql = "SELECT count(*) FROM " + Quote(target.table->name()) + " WHERE " + Quote("id") + " = ANY($1)";
  if (target.per_tenant && with_tenant) sql += " AND " + Quote(kClientId) + " = $2";
  if (target.soft_delete) sql += " AND " + Quote(kIsActive) + " IS NOT FALSE";
  return sql;
}

void InstallReferenceCheck(web::App& app, Executor& database) {
  auto targets = TargetsOf(Models());
  // An unknown table name fails here, at installation, instead of in the lookup during a request.
  for (const auto& name : validator::ReferencedTables())
    if (!targets.contains(name))
      throw std::logic_error("a request record refers to \"" + name + "\", which is no described table with an id");
  // The database is held by reference and must outlive the check.
  app.SetReferenceCheck([targets = std::move(targets), &database](const std::optional<std::string>& tenant,
                                                                  const std::string& name,
                                                                  const std::vector<int64_t>& ids) {
    const auto& target = targets.at(name);
    for (int64_t id : ids)
      if (id < 1 || id > target.max_id) throw NotFound();
    const bool with_tenant = target.per_tenant && tenant;
    Params params{IdArray(ids)};
    if (with_tenant) params.push_back(*tenant);
    const auto found = database.Exec(CountReferencedSql(target, with_tenant), params).at(0).at(0).as<int64_t>();
    // The query counts rows, so the ids must hold no repeats: 5, 5 finds one row against two ids
    // and is refused. An empty list passes, 0 against 0.
    if (found != int64_t(ids.size())) throw NotFound();
  });
}

}  // namespace db

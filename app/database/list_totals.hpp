#pragma once
// The totals of the plain lists, kept by the writes instead of counted per request.
//
// A kept total is declared per table (db::KeptTotals, beside the models): which rows count (the
// active ones or every row) and where a row's tenant is read (its own client_id, the client_id of
// the parent row it names, or none). From that declaration follow statement triggers on the table
// (and on the parent) that move the totals of the tenants a statement touched, in the writing
// transaction, in one set-based statement per trigger, and the statement that fills the totals of
// the rows stored before. A list without filters reads its total from here (KeptCount).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/migration.hpp"
#include "app/database/query.hpp"
#include "app/database/table.hpp"

namespace db {

// One row of a total: a key's total is the sum of its rows. A writer adds to a row of its key that
// no other transaction holds, or to a new one, so writers of one tenant never wait for each other.
// Rows of no tenant (a shared table, a row whose tenant is NULL or whose parent is missing) keep
// their total under the nil UUID.
struct ListTotals {
  int64_t id{};
  std::string table_name;
  std::string client_id;
  int64_t total{};
};
extern const Table<ListTotals> list_totals_table;

// Which rows a kept total counts: those whose is_active is true, or every row.
enum class Counted { Active, Every };

struct KeptTotal {
  const TableBase* table = nullptr;
  Counted counted = Counted::Active;
  // When set: the row's tenant is the client_id of the `parent` row whose id its `key` column
  // names (none when there is no such row). The parent's changes move the totals too.
  const TableBase* parent = nullptr;
  std::string key;

  // The functions and triggers that keep the total, and the filling of the rows already stored.
  Routine Upkeep() const;
};

// Every kept total (app/database/models.cpp).
const std::vector<KeptTotal>& KeptTotals();
// The kept total of `table` counting `counted` rows with its tenant read as `parent` says
// (nullptr: the table's own client_id, if any), or nullptr.
const KeptTotal* FindKeptTotal(const TableBase& table, Counted counted, const TableBase* parent);
// The routines of every kept total.
const std::vector<Routine>& KeptTotalRoutines();

// The total of a kept list: the tenant's rows, or with no tenant every row of the table.
CountSource KeptCount(const KeptTotal& kept, const std::optional<std::string>& tenant);

// The total of a list of `table` whose conditions are `where`: the kept total (rows counted as
// `counted`, tenant read from the row's own client_id) while `where` holds no more than the list's
// scope (its first `scope` conditions: the tenant, and is_active where the list shows active
// rows), else the rows `where` matches, counted. A table without such a kept total is counted.
template <class T>
CountSource ListTotal(const Table<T>& table, Counted counted, const Where<T>& where, std::size_t scope,
                      const std::optional<std::string>& tenant) {
  if (where.size() == scope)
    if (const auto* kept = FindKeptTotal(table, counted, nullptr)) return KeptCount(*kept, tenant);
  return [&table, where](Params& params) { return CountSql(table, where, params); };
}

// The step that moves sharded totals (a key's total is the sum of its rows), as the end of a
// statement whose WITH list holds `moved`: one row per key, with the key's `columns` and the
// `delta`. Each key's delta goes to a row of `totals` (id, the key's columns, total) that no other
// transaction holds (FOR UPDATE SKIP LOCKED) or, when all are held, to a new row, so concurrent
// writers of one key never wait for each other. Begins with the comma after `moved`.
std::string AddToShards(const std::string& totals, const std::vector<std::string>& columns);

}  // namespace db

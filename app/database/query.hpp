#pragma once
// The query builder: conditions with $n parameters and the statements every repository needs,
// all derived from the entity description. Each helper takes an Executor, so it runs on the
// database (one pooled connection per statement) or inside a transaction alike.
//
//   auto where = db::Where<Provinces>{}.Tenant(client_id).Active().Contains(&Provinces::prov_name, q.search);
//   auto page = db::List(database, provinces_table, where, q.pagination);
//   auto one = db::FindById(database, provinces_table, id, db::Where<Provinces>{}.Tenant(client_id));
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/database/errors.hpp"
#include "app/database/executor.hpp"
#include "app/database/paginator.hpp"
#include "app/database/table.hpp"

namespace db {

// How a statement writes the tenant's condition (Where::Tenant); both match the same rows.
//   Equal    client_id = $n
//   InOrder  client_id = ANY (ARRAY[$n::uuid]): PostgreSQL keeps client_id in the statement's
//            ORDER BY, where with `=` it drops it as a constant. A page ordered by (client_id, id)
//            is then read in order only from the (client_id, id) index, walked from the tenant's
//            end, and never from the primary key's walk past other tenants' rows, which the
//            planner prices as if each tenant's rows were spread evenly over the ids (they are
//            not: a tenant whose rows were added before a larger one's finds them only after
//            all of those).
enum class TenantMatch { Equal, InOrder };

// The untyped part of a condition list: SQL text and parameters. Use Where<E>.
class WhereBase {
 public:
  bool empty() const { return conds_.empty(); }
  // How many conditions (a condition that adds nothing, e.g. an empty search, is not one).
  std::size_t size() const { return conds_.size(); }
  // Whether a condition keeps the rows to one tenant's (Tenant with a tenant).
  bool tenant() const { return tenant_at_ < conds_.size(); }
  // " WHERE a AND b" or empty; parameters are appended to `params` and numbered after them.
  std::string Sql(const TableBase& table, Params& params, TenantMatch tenant = TenantMatch::Equal) const;

 protected:
  using Cond = std::function<std::string(const TableBase&, Params&)>;
  void Add(Cond cond);
  void Compare(ColumnKey key, const char* op, Param value);
  void ContainsKey(ColumnKey key, std::string_view text, bool wildcards);
  void InKey(ColumnKey key, Params values);
  void NullKey(ColumnKey key, bool is_null);
  void IdText(Param id);
  void TenantKey(const std::optional<std::string>& client_id);
  void ActiveKey();
  void RawSql(std::string sql, Params params);
  void AnyOf(WhereBase group);
  void Nothing();
  std::string Joined(const TableBase& table, Params& params, const char* glue,
                     TenantMatch tenant = TenantMatch::Equal) const;

 private:
  std::vector<Cond> conds_;
  // The tenant's condition: its place in conds_ (none: past the end) and its value.
  std::size_t tenant_at_ = std::size_t(-1);
  std::string tenant_;
};

// Conditions on the table of entity E, joined by AND. Columns are named by member pointers of E,
// so a condition on another table's column does not compile; values are converted to the
// member's type and sent as parameters. As in SQL, comparing with an absent optional (NULL)
// matches nothing: use IsNull for that.
//
//   db::Where<db::UserLevels>{}.Id(id).Tenant(client_id)
template <class E>
class Where : public WhereBase {
 public:
  template <class M, class V>
  Where& Eq(M E::*column, const V& value) {
    Compare(KeyOf(column), "=", ParamAs<M>(value));
    return *this;
  }
  template <class M, class V>
  Where& Ne(M E::*column, const V& value) {
    Compare(KeyOf(column), "<>", ParamAs<M>(value));
    return *this;
  }
  template <class M, class V>
  Where& Lt(M E::*column, const V& value) {
    Compare(KeyOf(column), "<", ParamAs<M>(value));
    return *this;
  }
  template <class M, class V>
  Where& Le(M E::*column, const V& value) {
    Compare(KeyOf(column), "<=", ParamAs<M>(value));
    return *this;
  }
  template <class M, class V>
  Where& Gt(M E::*column, const V& value) {
    Compare(KeyOf(column), ">", ParamAs<M>(value));
    return *this;
  }
  template <class M, class V>
  Where& Ge(M E::*column, const V& value) {
    Compare(KeyOf(column), ">=", ParamAs<M>(value));
    return *this;
  }

  // The column contains `text`, ignoring case (ILIKE '%text%'; % _ and \ in text match themselves).
  // Empty text adds nothing, so an absent search term does not drop rows whose column is NULL.
  template <class M>
  Where& Contains(M E::*column, std::string_view text) {
    ContainsKey(KeyOf(column), text, false);
    return *this;
  }
  // As Contains, but % and _ in `text` keep their LIKE meaning (any run, any one character).
  template <class M>
  Where& Like(M E::*column, std::string_view text) {
    ContainsKey(KeyOf(column), text, true);
    return *this;
  }

  // The column is one of `values`; an empty list matches nothing.
  template <class M, class V>
  Where& In(M E::*column, const std::vector<V>& values) {
    Params params;
    for (const auto& v : values) params.push_back(ParamAs<M>(v));
    InKey(KeyOf(column), std::move(params));
    return *this;
  }

  template <class M>
  Where& IsNull(M E::*column) {
    NullKey(KeyOf(column), true);
    return *this;
  }
  template <class M>
  Where& NotNull(M E::*column) {
    NullKey(KeyOf(column), false);
    return *this;
  }

  // The primary key equals `id` (an integer key, or a uuid/text key).
  Where& Id(int64_t id) {
    IdText(Codec<int64_t>::Text(id));
    return *this;
  }
  Where& Id(const std::string& id) {
    IdText(id);
    return *this;
  }

  // client_id = the tenant, only when a tenant is known (nullopt adds nothing).
  Where& Tenant(const std::optional<std::string>& client_id) {
    TenantKey(client_id);
    return *this;
  }
  // is_active = true.
  Where& Active() {
    ActiveKey();
    return *this;
  }
  // Matches no row (a filter value no row can hold).
  Where& None() {
    Nothing();
    return *this;
  }
  // A fragment for the odd case; its own $1..$n refer to `params` and are renumbered to fit.
  Where& Raw(std::string sql, Params params = {}) {
    RawSql(std::move(sql), std::move(params));
    return *this;
  }
  // Any of the other's conditions: (a OR b OR ...). An empty group adds nothing.
  Where& Any(Where group) {
    AnyOf(std::move(group));
    return *this;
  }
};

// Appends `value` to `params` and returns its placeholder ("$3").
std::string Bind(Params& params, Param value);

// The select list with every column qualified by the table's name ("t"."id", "t"."name"), for
// hand-written joins whose rows are decoded with the table's Decode.
std::string QualifiedSelectList(const TableBase& table);
// "t"."column": a column of the table named by member pointer, qualified for joins.
template <class T, class M>
std::string Qualified(const Table<T>& table, M T::*column) {
  return Quote(table.name()) + "." + Quote(table.name_of(column));
}
// The (I)LIKE pattern "%text%" with LIKE's wildcards and escape character escaped, so the text
// matches itself anywhere in the value.
std::string LikeContains(std::string_view text);
// The text of an int4[]/int8[] parameter holding `ids` ("{1,2,3}"), for "column = ANY($n)".
std::string IdArray(const std::vector<int64_t>& ids);

struct Order {
  ColumnKey column;
  bool descending = false;
};
template <class T, class M>
Order Asc(M T::*column) {
  return {KeyOf(column), false};
}
template <class T, class M>
Order Desc(M T::*column) {
  return {KeyOf(column), true};
}

// FOR UPDATE for a row the statement will change; FOR SHARE for a row that must not change (or
// go) while the transaction relies on it, without making readers of the same row take turns.
enum class Lock { None, ForUpdate, ForShare };
inline constexpr Lock for_update = Lock::ForUpdate;
inline constexpr Lock for_share = Lock::ForShare;

// Whether List orders by the request's sortBy/sort or leaves the order to the server.
enum class ListOrder { Requested, None };
inline constexpr ListOrder Unordered = ListOrder::None;

// Whether the skip-zero update may write created_at.
enum class CreatedAt { Keep, Write };

// What an update does with updated_at (when the table has it): set it to the time of the
// statement, leave the stored value, or write the row's own value (e.g. one the body gave).
enum class UpdatedAt { Now, Keep, FromRow };

// --- SQL text (exposed for the templates below) ---
struct Select {
  const WhereBase* where = nullptr;
  std::vector<Order> order;
  int64_t limit = -1;  // negative: no limit
  int64_t offset = 0;
  Lock lock = Lock::None;
  Plan plan = Plan::PerCall;  // how the statement carrying the page is planned
  TenantMatch tenant = TenantMatch::Equal;
};
std::string SelectSql(const TableBase& table, const Select& select, Params& params);
// With `returning`, the statement hands the stored rows back (ids, defaults).
std::string InsertSql(const TableBase& table, const std::vector<std::vector<Cell>>& rows, Params& params,
                      bool returning = true);
// UPDATE of `columns` with their cells; updated_at (when the table has it) as `stamp` says:
// now(), left alone, or the row's own cell. Returns an empty string when there is nothing to set.
std::string UpdateSql(const TableBase& table, const std::vector<const ColumnDef*>& columns,
                      const std::vector<Cell>& cells, const WhereBase& where, Params& params,
                      UpdatedAt stamp = UpdatedAt::Now);
// SELECT count(*) AS n FROM table WHERE ...
std::string CountSql(const TableBase& table, const WhereBase& where, Params& params);
// A statement of one row whose one column `n` is a total, its parameters bound into `params`:
// CountSql, or a total the caller reads elsewhere (e.g. one kept by the writes).
using CountSource = std::function<std::string(Params&)>;
// A page and the total it belongs to in one statement (one round trip instead of two):
//   SELECT c.n, p.* FROM (count) c LEFT JOIN LATERAL (page) p ON true
// The first column is the count; the page's columns follow (all NULL in the one row of an empty
// page), in the page's order.
std::string CountedSelectSql(const TableBase& table, const CountSource& count, const Select& page, Params& params);
// The page List reads: ordered by p.SortBy (a described column, else the key), then p.Offset, p.Limit.
// One tenant's page in key order of a table with the (client_id, id) index (TenantPagedTables) is
// ordered by client_id first, in the same direction, with the tenant matched TenantMatch::InOrder:
// the same rows in the same order, read by walking the tenant's part of that index.
Select ListSelect(const TableBase& table, const WhereBase& where, const paginator::Pagination& p, ListOrder order);

// --- statements ---

template <class T>
std::vector<T> FindAll(Executor& ex, const Table<T>& table, const Where<T>& where = {}, std::vector<Order> order = {},
                       Lock lock = Lock::None, Plan plan = Plan::PerCall) {
  Params params;
  const auto sql = SelectSql(table, {&where, std::move(order), -1, 0, lock, plan}, params);
  return table.DecodeAll(ex.Exec(sql, params, plan));
}

// The first matching row (in `order`, else any), or nullopt.
template <class T>
std::optional<T> FindOne(Executor& ex, const Table<T>& table, const Where<T>& where, std::vector<Order> order = {},
                         Lock lock = Lock::None, Plan plan = Plan::PerCall) {
  Params params;
  const auto sql = SelectSql(table, {&where, std::move(order), 1, 0, lock, plan}, params);
  const auto result = ex.Exec(sql, params, plan);
  if (result.empty()) return std::nullopt;
  return table.Decode(result[0]);
}

// The row with that primary key that also meets `where` (e.g. the tenant), or nullopt.
template <class T, class V>
std::optional<T> FindById(Executor& ex, const Table<T>& table, const V& id, Where<T> where = {},
                          Lock lock = Lock::None) {
  // A key's row is found through the key's index whatever the values.
  return FindOne(ex, table, where.Id(id), {}, lock, Plan::Either);
}

// The first matching row, or NotFound ("record not found").
template <class T>
T Get(Executor& ex, const Table<T>& table, const Where<T>& where, std::vector<Order> order = {}) {
  auto row = FindOne(ex, table, where, std::move(order));
  if (!row) throw NotFound();
  return std::move(*row);
}

namespace detail {
int64_t Count(Executor& ex, const TableBase& table, const WhereBase& where);
int64_t CountDistinct(Executor& ex, const TableBase& table, std::string_view column, const WhereBase& where);
bool Exists(Executor& ex, const TableBase& table, const WhereBase& where);
int64_t Delete(Executor& ex, const TableBase& table, const WhereBase& where);
}  // namespace detail

template <class T>
int64_t Count(Executor& ex, const Table<T>& table, const Where<T>& where = {}) {
  return detail::Count(ex, table, where);
}
// The distinct values of `column` among the matching rows (NULL is no value).
template <class T, class M>
int64_t CountDistinct(Executor& ex, const Table<T>& table, M T::*column, const Where<T>& where = {}) {
  return detail::CountDistinct(ex, table, table.name_of(column), where);
}
// Every row of a table known only by its description (the seeders).
inline int64_t CountAll(Executor& ex, const TableBase& table) { return detail::Count(ex, table, WhereBase{}); }
template <class T>
bool Exists(Executor& ex, const Table<T>& table, const Where<T>& where) {
  return detail::Exists(ex, table, where);
}
// Deletes the matching rows and returns how many.
template <class T>
int64_t Delete(Executor& ex, const Table<T>& table, const Where<T>& where) {
  return detail::Delete(ex, table, where);
}

// Statements that change rows refuse an empty Where (std::logic_error): changing a whole table
// is never what a request means, and a tenant condition that was left out must not become one.
void RequireConditions(const WhereBase& where, const TableBase& table);

// Inserts the row and fills it from the stored one (ids, defaults). A column with a database
// default whose member holds its zero value is left to the default; every other column is
// written, zero or not.
template <class T>
void Insert(Executor& ex, const Table<T>& table, T& row) {
  Params params;
  const auto sql = InsertSql(table, {table.Cells(row)}, params);
  row = table.Decode(ex.Exec(sql, params).at(0));
}

// Inserts all rows in one statement and fills them back, in order.
template <class T>
void InsertMany(Executor& ex, const Table<T>& table, std::vector<T>& rows) {
  if (rows.empty()) return;
  std::vector<std::vector<Cell>> cells;
  for (const auto& r : rows) cells.push_back(table.Cells(r));
  Params params;
  const auto sql = InsertSql(table, cells, params);
  rows = table.DecodeAll(ex.Exec(sql, params));
}

// Adds rows without reading them back: for log-like rows that nothing reads at once (the audit
// trail). Loaded with COPY when every row leaves the same columns to their defaults, else in one
// INSERT.
void AppendCells(Executor& ex, const TableBase& table, const std::vector<std::vector<Cell>>& rows);
template <class T>
void Append(Executor& ex, const Table<T>& table, const std::vector<T>& rows) {
  if (rows.empty()) return;
  std::vector<std::vector<Cell>> cells;
  cells.reserve(rows.size());
  for (const auto& r : rows) cells.push_back(table.Cells(r));
  AppendCells(ex, table, cells);
}

namespace detail {
template <class T>
int64_t Update(Executor& ex, const Table<T>& table, T& row, const std::vector<const ColumnDef*>& set,
               const Where<T>& where, UpdatedAt stamp) {
  RequireConditions(where, table);
  Params params;
  auto sql = UpdateSql(table, set, table.Cells(row), where, params, stamp);
  auto rows = sql.empty() ? FindAll(ex, table, where) : table.DecodeAll(ex.Exec(sql, params));
  if (!rows.empty()) row = rows.front();
  return int64_t(rows.size());
}
}  // namespace detail

// The whole-record update: writes exactly `columns` (zero, empty and null included) plus
// updated_at as `stamp` says (default now()); never the primary key, created_at or client_id.
// Returns the number of matching rows; `row` is refilled from the first of them.
template <class T>
int64_t UpdateWhole(Executor& ex, const Table<T>& table, T& row, const Columns& columns, const Where<T>& where,
                    UpdatedAt stamp = UpdatedAt::Now) {
  std::vector<const ColumnDef*> set;
  for (const auto& key : columns) {
    const auto& c = table.column(key);
    if (!c.primary_key && c.name != kCreatedAt && c.name != kClientId) set.push_back(&c);
  }
  return detail::Update(ex, table, row, set, where, stamp);
}

// The skip-zero update: writes the non-zero plain members and the present optionals plus
// updated_at as `stamp` says (default now(); FromRow writes the row's value when it holds one);
// never the primary key, created_at only when asked. Returns the number of matching rows; `row`
// is refilled from the first of them.
template <class T>
int64_t UpdateNonZero(Executor& ex, const Table<T>& table, T& row, const Where<T>& where,
                      CreatedAt created_at = CreatedAt::Keep, UpdatedAt stamp = UpdatedAt::Now) {
  const auto cells = table.Cells(row);
  std::vector<const ColumnDef*> set;
  for (const auto& c : table.columns()) {
    if (c.primary_key || cells[table.position(c)].zero) continue;
    if (c.name == kCreatedAt && created_at == CreatedAt::Keep) continue;
    set.push_back(&c);
  }
  return detail::Update(ex, table, row, set, where, stamp);
}

// column = COALESCE(column, 0) + by, in one statement (counters: a NULL counts as 0); returns
// the number of rows changed.
template <class T, class M>
int64_t Increment(Executor& ex, const Table<T>& table, M T::*column, int64_t by, const Where<T>& where) {
  RequireConditions(where, table);
  Params params{Codec<int64_t>::Text(by)};
  const auto name = Quote(table.name_of(column));
  const auto sql =
      "UPDATE " + Quote(table.name()) + " SET " + name + " = COALESCE(" + name + ", 0) + $1" + where.Sql(table, params);
  return int64_t(ex.Exec(sql, params).affected_rows());
}

// One element added to an array column (array_append) or taken out of it (array_remove: every
// occurrence), with updated_at = now() when the table has it, in one statement: concurrent changes
// to the same list all stay. Appending to NULL gives a list of one; removing from NULL leaves NULL.
// Returns the number of rows changed.
enum class ArrayChange { Append, Remove };
namespace detail {
int64_t ChangeArray(Executor& ex, const TableBase& table, ColumnKey column, ArrayChange change, int64_t element,
                    const WhereBase& where);
}
template <class T, class M>
int64_t ChangeArray(Executor& ex, const Table<T>& table, M T::*column, ArrayChange change, int64_t element,
                    const Where<T>& where) {
  RequireConditions(where, table);
  return detail::ChangeArray(ex, table, KeyOf(column), change, element, where);
}

namespace detail {
// The result of CountedSelectSql, its total read into `count`.
pqxx::result CountedResult(Executor& ex, const TableBase& table, const CountSource& count_sql, const Select& page,
                           int64_t& count);
}  // namespace detail

// The rows of `page` and, into `count`, the total `count_sql` gives, read in one statement.
template <class T>
std::vector<T> CountedPage(Executor& ex, const Table<T>& table, const CountSource& count_sql, const Select& page,
                           int64_t& count) {
  const auto result = detail::CountedResult(ex, table, count_sql, page, count);
  const auto key = 1 + table.position(table.primary_key());
  std::vector<T> rows;
  rows.reserve(result.size());
  for (const auto& r : result)
    if (!r[int(key)].is_null()) rows.push_back(table.Decode(r, 1));
  return rows;
}

// The same, counting the rows `count_where` matches: the page's own condition, or one of the same
// meaning written for counting (the two may want different plans).
template <class T>
std::vector<T> CountedPage(Executor& ex, const Table<T>& table, const Where<T>& count_where, const Select& page,
                           int64_t& count) {
  return CountedPage(
      ex, table, [&](Params& params) { return CountSql(table, count_where, params); }, page, count);
}

// The one list query of every list endpoint: counts the matching rows into p.Count and reads the
// page ordered by p.SortBy (a column of the table, compared without regard to case; else the
// primary key), descending when p.Sort is "desc", in one statement; then completes the paging
// (paginator::Paging). OFFSET applies when positive; LIMIT is paginator::RowLimit, so "every
// row" stops at the page bound.
template <class T>
std::vector<T> List(Executor& ex, const Table<T>& table, const Where<T>& where, paginator::Pagination& p,
                    ListOrder order = ListOrder::Requested) {
  auto rows = CountedPage(ex, table, where, ListSelect(table, where, p, order), p.Count);
  paginator::Paging(p);
  return rows;
}

// As List, with the total read from `count` (e.g. a total kept by the writes) instead of counted.
template <class T>
std::vector<T> List(Executor& ex, const Table<T>& table, const Where<T>& where, const CountSource& count,
                    paginator::Pagination& p, ListOrder order = ListOrder::Requested) {
  auto rows = CountedPage(ex, table, count, ListSelect(table, where, p, order), p.Count);
  paginator::Paging(p);
  return rows;
}

}  // namespace db

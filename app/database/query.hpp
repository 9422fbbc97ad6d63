#pragma once
// The query builder: conditions with $n parameters and the statements every repository needs,
// all derived from the entity description. Each helper takes an Executor, so it runs on the
// database (one pooled connection per statement) or inside a transaction alike.
//
//   auto where = db::Where{}.Tenant(client_id).Active().Contains(&Provinces::prov_name, q.search);
//   auto page = db::List(database, provinces_table, where, q.pagination);
//   auto one = db::FindById(database, provinces_table, id, db::Where{}.Tenant(client_id));
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database/executor.hpp"
#include "app/database/table.hpp"
#include "utils/paginator/paginator.hpp"

namespace db {

// Conditions joined by AND. Columns are named by member pointer and resolved against the table
// the statement runs on; values are converted to the member's type and sent as parameters. As in
// SQL, comparing with an absent optional (NULL) matches nothing: use IsNull for that.
class Where {
 public:
  template <class T, class M, class V>
  Where& Eq(M T::*column, const V& value) { return Compare(KeyOf(column), "=", ParamAs<M>(value)); }
  template <class T, class M, class V>
  Where& Ne(M T::*column, const V& value) { return Compare(KeyOf(column), "<>", ParamAs<M>(value)); }
  template <class T, class M, class V>
  Where& Lt(M T::*column, const V& value) { return Compare(KeyOf(column), "<", ParamAs<M>(value)); }
  template <class T, class M, class V>
  Where& Le(M T::*column, const V& value) { return Compare(KeyOf(column), "<=", ParamAs<M>(value)); }
  template <class T, class M, class V>
  Where& Gt(M T::*column, const V& value) { return Compare(KeyOf(column), ">", ParamAs<M>(value)); }
  template <class T, class M, class V>
  Where& Ge(M T::*column, const V& value) { return Compare(KeyOf(column), ">=", ParamAs<M>(value)); }

  // The column contains `text`, ignoring case (ILIKE '%text%'; % _ and \ in text match themselves).
  // Empty text adds nothing, so an absent search term does not drop rows whose column is NULL.
  template <class T, class M>
  Where& Contains(M T::*column, std::string_view text) { return ContainsKey(KeyOf(column), text); }

  // The column is one of `values`; an empty list matches nothing.
  template <class T, class M, class V>
  Where& In(M T::*column, const std::vector<V>& values) {
    Params params;
    for (const auto& v : values) params.push_back(ParamAs<M>(v));
    return InKey(KeyOf(column), std::move(params));
  }

  template <class T, class M>
  Where& IsNull(M T::*column) { return NullKey(KeyOf(column), true); }
  template <class T, class M>
  Where& NotNull(M T::*column) { return NullKey(KeyOf(column), false); }

  // The primary key equals `id` (an integer key, or a uuid/text key).
  Where& Id(int64_t id) { return IdText(Codec<int64_t>::Text(id)); }
  Where& Id(const std::string& id) { return IdText(id); }

  // client_id = the tenant, only when a tenant is known (nullopt adds nothing).
  Where& Tenant(const std::optional<std::string>& client_id);
  // is_active = true.
  Where& Active();
  // A fragment for the odd case; its own $1..$n refer to `params` and are renumbered to fit.
  Where& Raw(std::string sql, Params params = {});
  // Any of the other's conditions: (a OR b OR ...). An empty group adds nothing.
  Where& Any(Where group);

  bool empty() const { return conds_.empty(); }
  // " WHERE a AND b" or empty; parameters are appended to `params` and numbered after them.
  std::string Sql(const TableBase& table, Params& params) const;

 private:
  using Cond = std::function<std::string(const TableBase&, Params&)>;
  Where& Add(Cond cond);
  Where& Compare(ColumnKey key, const char* op, Param value);
  Where& ContainsKey(ColumnKey key, std::string_view text);
  Where& InKey(ColumnKey key, Params values);
  Where& NullKey(ColumnKey key, bool is_null);
  Where& IdText(Param id);
  std::string Joined(const TableBase& table, Params& params, const char* glue) const;

  std::vector<Cond> conds_;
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
Order Asc(M T::*column) { return {KeyOf(column), false}; }
template <class T, class M>
Order Desc(M T::*column) { return {KeyOf(column), true}; }

enum class Lock { None, ForUpdate };
inline constexpr Lock for_update = Lock::ForUpdate;

// Whether List orders by the request's sortBy/sort or leaves the order to the server.
enum class ListOrder { Requested, None };
inline constexpr ListOrder Unordered = ListOrder::None;

// Whether the skip-zero update may write created_at.
enum class CreatedAt { Keep, Write };

// --- SQL text (exposed for the templates below) ---
struct Select {
  const Where* where = nullptr;
  std::vector<Order> order;
  int64_t limit = -1;  // negative: no limit
  int64_t offset = 0;
  Lock lock = Lock::None;
};
std::string SelectSql(const TableBase& table, const Select& select, Params& params);
// With `returning`, the statement hands the stored rows back (ids, defaults).
std::string InsertSql(const TableBase& table, const std::vector<std::vector<Cell>>& rows, Params& params,
                      bool returning = true);
// UPDATE of `columns` with their cells, and updated_at = now() when the table has it (whatever
// the row holds). Returns an empty string when there is nothing to set.
std::string UpdateSql(const TableBase& table, const std::vector<const ColumnDef*>& columns,
                      const std::vector<Cell>& cells, const Where& where, Params& params);
// The page List reads: ordered by p.SortBy (a described column, else the key), then p.Offset, p.Limit.
Select ListSelect(const TableBase& table, const Where& where, const paginator::Pagination& p, ListOrder order);

// --- statements ---

template <class T>
std::vector<T> FindAll(Executor& ex, const Table<T>& table, const Where& where = {}, std::vector<Order> order = {},
                       Lock lock = Lock::None) {
  Params params;
  const auto sql = SelectSql(table, {&where, std::move(order), -1, 0, lock}, params);
  return table.DecodeAll(ex.Exec(sql, params));
}

// The first matching row (in `order`, else any), or nullopt.
template <class T>
std::optional<T> FindOne(Executor& ex, const Table<T>& table, const Where& where, std::vector<Order> order = {},
                         Lock lock = Lock::None) {
  Params params;
  const auto sql = SelectSql(table, {&where, std::move(order), 1, 0, lock}, params);
  const auto result = ex.Exec(sql, params);
  if (result.empty()) return std::nullopt;
  return table.Decode(result[0]);
}

// The row with that primary key that also meets `where` (e.g. the tenant), or nullopt.
template <class T, class V>
std::optional<T> FindById(Executor& ex, const Table<T>& table, const V& id, Where where = {}, Lock lock = Lock::None) {
  return FindOne(ex, table, where.Id(id), {}, lock);
}

int64_t Count(Executor& ex, const TableBase& table, const Where& where = {});
bool Exists(Executor& ex, const TableBase& table, const Where& where);
// Deletes the matching rows and returns how many.
int64_t Delete(Executor& ex, const TableBase& table, const Where& where);

// Statements that change rows refuse an empty Where (std::logic_error): changing a whole table
// is never what a request means, and a tenant condition that was left out must not become one.
void RequireConditions(const Where& where, const TableBase& table);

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

// Inserts rows in one statement without reading them back: for log-like rows that nothing reads
// at once (the audit trail).
template <class T>
void Append(Executor& ex, const Table<T>& table, const std::vector<T>& rows) {
  if (rows.empty()) return;
  std::vector<std::vector<Cell>> cells;
  cells.reserve(rows.size());
  for (const auto& r : rows) cells.push_back(table.Cells(r));
  Params params;
  ex.Exec(InsertSql(table, cells, params, false), params);
}

namespace detail {
template <class T>
int64_t Update(Executor& ex, const Table<T>& table, T& row, const std::vector<const ColumnDef*>& set,
               const Where& where) {
  RequireConditions(where, table);
  Params params;
  auto sql = UpdateSql(table, set, table.Cells(row), where, params);
  auto rows = sql.empty() ? FindAll(ex, table, where) : table.DecodeAll(ex.Exec(sql, params));
  if (!rows.empty()) row = rows.front();
  return int64_t(rows.size());
}
}  // namespace detail

// The whole-record update: writes exactly `columns` (zero, empty and null included) plus
// updated_at = now() when the table has it; never the primary key, created_at or client_id.
// Returns the number of matching rows; `row` is refilled from the first of them.
template <class T>
int64_t UpdateWhole(Executor& ex, const Table<T>& table, T& row, const Columns& columns, const Where& where) {
  std::vector<const ColumnDef*> set;
  for (const auto& key : columns) {
    const auto& c = table.column(key);
    if (!c.primary_key && c.name != kCreatedAt && c.name != kClientId) set.push_back(&c);
  }
  return detail::Update(ex, table, row, set, where);
}

// The skip-zero update: writes the non-zero plain members and the present optionals plus
// updated_at = now(); never the primary key, created_at only when asked. Returns the number of
// matching rows; `row` is refilled from the first of them.
template <class T>
int64_t UpdateNonZero(Executor& ex, const Table<T>& table, T& row, const Where& where,
                      CreatedAt created_at = CreatedAt::Keep) {
  const auto cells = table.Cells(row);
  std::vector<const ColumnDef*> set;
  for (const auto& c : table.columns()) {
    if (c.primary_key || cells[table.position(c)].zero) continue;
    if (c.name == kCreatedAt && created_at == CreatedAt::Keep) continue;
    set.push_back(&c);
  }
  return detail::Update(ex, table, row, set, where);
}

// column = COALESCE(column, 0) + by, in one statement (counters: a NULL counts as 0); returns
// the number of rows changed.
template <class T, class M>
int64_t Increment(Executor& ex, const Table<T>& table, M T::*column, int64_t by, const Where& where) {
  RequireConditions(where, table);
  Params params{Codec<int64_t>::Text(by)};
  const auto name = Quote(table.name_of(column));
  const auto sql = "UPDATE " + Quote(table.name()) + " SET " + name + " = COALESCE(" + name + ", 0) + $1" + where.Sql(table, params);
  return int64_t(ex.Exec(sql, params).affected_rows());
}

// The one list query of every list endpoint: counts the matching rows into p.Count, completes
// the paging (paginator::Paging), then reads the page ordered by p.SortBy (a column of the table,
// compared without regard to case; else the primary key), descending when p.Sort is "desc".
// OFFSET applies when positive, LIMIT when not negative.
template <class T>
std::vector<T> List(Executor& ex, const Table<T>& table, const Where& where, paginator::Pagination& p,
                    ListOrder order = ListOrder::Requested) {
  p.Count = Count(ex, table, where);
  paginator::Paging(p);
  Params params;
  const auto sql = SelectSql(table, ListSelect(table, where, p, order), params);
  return table.DecodeAll(ex.Exec(sql, params));
}

}  // namespace db

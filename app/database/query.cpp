/*
 * Builds the SQL text of selects, counts, inserts, updates and deletes from table descriptions,
 * and runs some of it. A Where stores its conditions as functions, which are turned into text only
 * when a statement is built for a given table. Values go through Bind into one Params vector that
 * the whole statement shares, and the text refers to them by number. A list passes through
 * ListSelect, which fixes its order and bounds, then CountedSelectSql, which joins the total to
 * the page, and CountedResult, which runs both as one statement.
 */
#include "app/database/query.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/database/models.hpp"

namespace db {

namespace {

std::string QuotedName(const TableBase& table, const ColumnKey& key) { return Quote(table.column(key).name); }

}  // namespace

// Escapes the wildcards and the backslash, LIKE's default escape character, so the text matches
// literally: 50%_a becomes %50\%\_a%.
std::string LikeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

namespace {

// Renumbers a fragment's own $1..$n to follow the parameters already bound.
std::string Renumber(std::string_view sql, std::size_t base) {
  // With base 3, "a = $1 OR b = $2" becomes "a = $4 OR b = $5". A $ without a digit after it is
  // copied as it is.
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    out += sql[i];
    if (sql[i] != '$' || i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) continue;
    std::size_t end = i + 1;
    while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
    out += std::to_string(std::stoul(std::string(sql.substr(i + 1, end - i - 1))) + base);
    // Stops on the last digit, since the loop's own increment moves past it; $12 is thus read as
    // one number.
    i = end - 1;
  }
  return out;
}

}  // namespace

// Placeholders count from 1, so the new size is the number of the value just added. A statement's
// parts must share one vector, or their numbers would collide.
std::string Bind(Params& params, Param value) {
  params.push_back(std::move(value));
  return "$" + std::to_string(params.size());
}

// Prefixes the columns with their table, for statements where several tables have columns of the
// same name.
std::string QualifiedSelectList(const TableBase& table) {
  std::string out;
  const auto prefix = Quote(table.name()) + ".";
  for (const auto& c : table.columns()) out += (out.empty() ? "" : ", ") + prefix + Quote(c.name);
  return out;
}

// Writes a PostgreSQL array literal, so that any number of ids fits in one parameter: {1,2,3}, or
// {} for none.
std::string IdArray(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "}";
}

// --- Where ---

void WhereBase::Add(Cond cond) { conds_.push_back(std::move(cond)); }

// The condition runs later, so key and value are captured by copy. Of `op` only the pointer is
// copied: it must outlive the Where, as a string literal does.
void WhereBase::Compare(ColumnKey key, const char* op, Param value) {
  Add([=](const TableBase& t, Params& params) { return QuotedName(t, key) + " " + op + " " + Bind(params, value); });
}

// Empty text adds no condition, so a blank search narrows nothing. With `wildcards` the caller's
// own % and _ keep their meaning; otherwise they are escaped.
void WhereBase::ContainsKey(ColumnKey key, std::string_view text, bool wildcards) {
  if (text.empty()) return;
  std::string pattern = wildcards ? "%" + std::string(text) + "%" : LikeContains(text);
  Add([key, pattern = std::move(pattern)](const TableBase& t, Params& params) {
    return QuotedName(t, key) + " ILIKE " + Bind(params, pattern);
  });
}

void WhereBase::InKey(ColumnKey key, Params values) {
  Add([key, values = std::move(values)](const TableBase& t, Params& params) {
    // IN () is not valid SQL, and a value is never in an empty list, so the condition becomes
    // FALSE and matches no row.
    if (values.empty()) return std::string("FALSE");
    std::string list;
    for (const auto& v : values) list += (list.empty() ? "" : ", ") + Bind(params, v);
    return QuotedName(t, key) + " IN (" + list + ")";
  });
}

void WhereBase::NullKey(ColumnKey key, bool is_null) {
  Add([=](const TableBase& t, Params&) { return QuotedName(t, key) + (is_null ? " IS NULL" : " IS NOT NULL"); });
}

void WhereBase::IdText(Param id) {
  Add([id = std::move(id)](const TableBase& t, Params& params) {
    return Quote(t.primary_key().name) + " = " + Bind(params, id);
  });
}

// Without a client_id nothing is added, and the rows of every tenant stay in reach. The position
// is noted before Add, so it is the index of this very condition, which Joined may write in
// another form.
void WhereBase::TenantKey(const std::optional<std::string>& client_id) {
  if (!client_id) return;
  tenant_at_ = conds_.size();
  tenant_ = *client_id;
  Add([id = *client_id](const TableBase& t, Params& params) {
    return Quote(t.require(kClientId).name) + " = " + Bind(params, id);
  });
}

void WhereBase::ActiveKey() {
  Add([](const TableBase& t, Params&) { return Quote(t.require(kIsActive).name) + " = true"; });
}

void WhereBase::Nothing() {
  Add([](const TableBase&, Params&) { return std::string("FALSE"); });
}

void WhereBase::RawSql(std::string sql, Params values) {
  Add([sql = std::move(sql), values = std::move(values)](const TableBase&, Params& params) {
    // The parentheses keep an OR inside the fragment from mixing with the AND around it.
    // Renumbering needs the count of parameters before the fragment's own are appended, so the
    // insert has to follow it.
    std::string out = "(" + Renumber(sql, params.size()) + ")";
    params.insert(params.end(), values.begin(), values.end());
    return out;
  });
}

// An empty group adds nothing. Otherwise its conditions are joined by OR inside parentheses and
// bind into the same parameters as the outer ones.
void WhereBase::AnyOf(WhereBase group) {
  if (group.empty()) return;
  Add([group = std::move(group)](const TableBase& t, Params& params) {
    return "(" + group.Joined(t, params, " OR ") + ")";
  });
}

std::string WhereBase::Joined(const TableBase& table, Params& params, const char* glue, TenantMatch tenant) const {
  std::string out;
  for (std::size_t i = 0; i < conds_.size(); ++i) {
    if (!out.empty()) out += glue;
    // With a plain equality the planner takes client_id as a constant and drops it from the sort
    // order, leaving ORDER BY id, which the id index could also serve. A one-element array selects
    // the same rows but keeps client_id in the order, which the (client_id, id) index provides.
    // The cast gives the array its element type.
    if (i == tenant_at_ && tenant == TenantMatch::InOrder) {
      const auto& c = table.require(kClientId);
      out += Quote(c.name) + " = ANY (ARRAY[" + Bind(params, tenant_) + "::" + c.sql_type + "])";
    } else {
      out += conds_[i](table, params);
    }
  }
  return out;
}

// Gives an empty string when there are no conditions, so callers can append the result
// unconditionally.
std::string WhereBase::Sql(const TableBase& table, Params& params, TenantMatch tenant) const {
  return empty() ? std::string() : " WHERE " + Joined(table, params, " AND ", tenant);
}

// --- statements ---

std::string SelectSql(const TableBase& table, const Select& select, Params& params) {
  std::string sql = "SELECT " + table.select_list() + " FROM " + Quote(table.name());
  if (select.where) sql += select.where->Sql(table, params, select.tenant);
  for (std::size_t i = 0; i < select.order.size(); ++i) {
    sql += i == 0 ? " ORDER BY " : ", ";
    sql += QuotedName(table, select.order[i].column) + (select.order[i].descending ? " DESC" : " ASC");
  }
  // A negative limit means no LIMIT clause, while 0 is written and reads no rows. An offset is
  // written only above 0, since PostgreSQL refuses a negative one.
  if (select.limit >= 0) sql += " LIMIT " + Bind(params, std::to_string(select.limit));
  if (select.offset > 0) sql += " OFFSET " + Bind(params, std::to_string(select.offset));
  if (select.lock == Lock::ForUpdate) sql += " FOR UPDATE";
  if (select.lock == Lock::ForShare) sql += " FOR SHARE";
  return sql;
}

Select ListSelect(const TableBase& table, const WhereBase& where, const paginator::Pagination& p, ListOrder order) {
  // The Select keeps only the address of `where`, which must therefore live until the statement
  // text is built.
  Select select{&where, {}, paginator::RowLimit(p), p.Offset, Lock::None};
  if (order == ListOrder::Requested) {
    // Only a described column may be named; anything else falls back to the key.
    const ColumnDef* by = table.find(p.SortBy);
    const ColumnDef& key = table.primary_key();
    // Only the exact text "desc" sorts downwards; anything else is ascending.
    select.order.push_back({(by ? *by : key).key, p.Sort == "desc"});
    // Rows that tie on the chosen column keep one order between pages (none repeated or skipped).
    if (by && by != &key) select.order.push_back({key.key, p.Sort == "desc"});
    const auto& paged = TenantPagedTables();
    // Also true when the requested column is unknown, because the order has then fallen back to
    // the key.
    const bool by_id = (!by || by == &key) && key.name == "id";
    if (by_id && where.tenant() && std::find(paged.begin(), paged.end(), &table) != paged.end()) {
      // Within one tenant a leading client_id changes nothing in the order of rows. Both columns
      // take the same direction, so the index can be read straight through, forwards or backwards.
      select.order.insert(select.order.begin(), {table.require(kClientId).key, p.Sort == "desc"});
      select.tenant = TenantMatch::InOrder;
    }
  }
  return select;
}

// The alias n is part of the contract: CountedSelectSql reads the total as c.n from whichever
// count it is given.
std::string CountSql(const TableBase& table, const WhereBase& where, Params& params) {
  return "SELECT count(*) AS n FROM " + Quote(table.name()) + where.Sql(table, params);
}

// The LEFT JOIN keeps the count's row when the page is empty, so a page past the end still brings
// the total, with NULLs in the page's columns. The count must yield exactly one row: with two, the
// page would come twice. Count and page may bind their parameters in either order, since each
// placeholder carries its own number.
std::string CountedSelectSql(const TableBase& table, const CountSource& count, const Select& page, Params& params) {
  std::string sql = "SELECT c.n, p.* FROM (" + count(params) + ") AS c LEFT JOIN LATERAL (" +
                    SelectSql(table, page, params) + ") AS p ON true";
  // A join promises no order of its own: the page's order is stated again (a sort of one page).
  for (std::size_t i = 0; i < page.order.size(); ++i) {
    sql += i == 0 ? " ORDER BY " : ", ";
    sql += "p." + QuotedName(table, page.order[i].column) + (page.order[i].descending ? " DESC" : " ASC");
  }
  return sql;
}

pqxx::result detail::CountedResult(Executor& ex, const TableBase& table, const CountSource& count_sql,
                                   const Select& page, int64_t& count) {
  Params params;
  const auto sql = CountedSelectSql(table, count_sql, page, params);
  auto result = ex.Exec(sql, params, page.plan);
  // Row 0 is there even for an empty page, so the total can be read before anyone checks for page
  // rows.
  count = result.at(0).at(0).as<int64_t>();
  return result;
}

// `rows` must not be empty, as VALUES needs at least one tuple. A cell marked zero in a column
// with a default is written as DEFAULT, so the server's value is stored and not the zero.
std::string InsertSql(const TableBase& table, const std::vector<std::vector<Cell>>& rows, Params& params,
                      bool returning) {
  std::string names;
  for (const auto& c : table.columns()) names += (names.empty() ? "" : ", ") + Quote(c.name);
  std::string values;
  for (const auto& cells : rows) {
    std::string tuple;
    for (const auto& c : table.columns()) {
      const auto& cell = cells[table.position(c)];
      tuple += tuple.empty() ? "(" : ", ";
      tuple += cell.zero && c.HasDefault() ? "DEFAULT" : Bind(params, cell.text);
    }
    values += (values.empty() ? "" : ", ") + tuple + ")";
  }
  std::string sql = "INSERT INTO " + Quote(table.name()) + " (" + names + ") VALUES " + values;
  if (returning) sql += " RETURNING " + table.select_list();
  return sql;
}

std::string UpdateSql(const TableBase& table, const std::vector<const ColumnDef*>& columns,
                      const std::vector<Cell>& cells, const WhereBase& where, Params& params, UpdatedAt stamp) {
  std::string set;
  for (const auto* c : columns) {
    // Left to the step below, because PostgreSQL rejects an UPDATE that sets one column twice.
    if (c->name == kUpdatedAt) continue;
    set += (set.empty() ? "" : ", ") + Quote(c->name) + " = " + Bind(params, cells[table.position(*c)].text);
  }
  if (const auto* updated = table.find(kUpdatedAt)) {
    const auto& cell = cells[table.position(*updated)];
    if (stamp == UpdatedAt::Now)
      set += (set.empty() ? "" : ", ") + Quote(updated->name) + " = now()";
    else if (stamp == UpdatedAt::FromRow && !cell.zero)
      set += (set.empty() ? "" : ", ") + Quote(updated->name) + " = " + Bind(params, cell.text);
  }
  // With nothing to set there is no statement: the caller gets an empty string and must not run
  // it.
  if (set.empty()) return {};
  return "UPDATE " + Quote(table.name()) + " SET " + set + where.Sql(table, params) + " RETURNING " +
         table.select_list();
}

void AppendCells(Executor& ex, const TableBase& table, const std::vector<std::vector<Cell>>& rows) {
  if (rows.empty()) return;
  // COPY cannot ask for a column's default per row: a column with a default is loaded only when
  // no row leaves it to the default, and left out only when every row does.
  std::vector<const ColumnDef*> loaded;
  for (const auto& c : table.columns()) {
    const auto at = table.position(c);
    if (!c.HasDefault()) {
      loaded.push_back(&c);
      continue;
    }
    std::size_t zero = 0;
    for (const auto& cells : rows) zero += cells[at].zero ? 1 : 0;
    if (zero == rows.size()) continue;
    // One mixed column sends the whole batch through INSERT, which can write DEFAULT per cell. Of
    // three rows, three zero cells leave the column out, none loads it, and one or two lead here.
    if (zero > 0) {
      Params params;
      ex.Exec(InsertSql(table, rows, params, false), params);
      return;
    }
    loaded.push_back(&c);
  }
  std::vector<std::string> names;
  for (const auto* c : loaded) names.push_back(c->name);
  std::vector<Params> values;
  values.reserve(rows.size());
  // The values follow the order of `loaded`, as `names` does; the two must stay in step because
  // COPY matches values to columns by position.
  for (const auto& cells : rows) {
    auto& row = values.emplace_back();
    row.reserve(loaded.size());
    for (const auto* c : loaded) row.push_back(cells[table.position(*c)].text);
  }
  ex.Copy(table.name(), names, values);
}

namespace detail {

int64_t Count(Executor& ex, const TableBase& table, const WhereBase& where) {
  Params params;
  const auto sql = "SELECT count(*) FROM " + Quote(table.name()) + where.Sql(table, params);
  return ex.Exec(sql, params).at(0).at(0).as<int64_t>();
}

// NULLs are not counted, as with any count(DISTINCT ...) in SQL.
int64_t CountDistinct(Executor& ex, const TableBase& table, std::string_view column, const WhereBase& where) {
  Params params;
  const auto sql =
      "SELECT count(DISTINCT " + Quote(column) + ") FROM " + Quote(table.name()) + where.Sql(table, params);
  return ex.Exec(sql, params).at(0).at(0).as<int64_t>();
}

bool Exists(Executor& ex, const TableBase& table, const WhereBase& where) {
  Params params;
  const auto sql = "SELECT EXISTS (SELECT 1 FROM " + Quote(table.name()) + where.Sql(table, params) + ")";
  return ex.Exec(sql, params).at(0).at(0).as<bool>();
}

int64_t Delete(Executor& ex, const TableBase& table, const WhereBase& where) {
  // Throws before any SQL is built when there are no conditions.
  RequireConditions(where, table);
  Params params;
  const auto sql = "DELETE FROM " + Quote(table.name()) + where.Sql(table, params);
  return int64_t(ex.Exec(sql, params).affected_rows());
}

}  // namespace detail

namespace detail {

// The array is changed by the server within the UPDATE, so two concurrent changes to one row both
// take effect, which reading and writing it back would not ensure. Appending does not look for the
// element and may repeat it; removing takes out every occurrence. The result counts the matched
// rows, including those whose array did not change.
int64_t ChangeArray(Executor& ex, const TableBase& table, ColumnKey column, ArrayChange change, int64_t element,
                    const WhereBase& where) {
  const auto& c = table.column(column);
  if (!c.sql_type.ends_with("[]")) throw std::logic_error(c.name + " of " + table.name() + " is no array column");
  // "bigint[]" gives "bigint"; the cast tells the server the type of the bound element.
  const auto element_type = c.sql_type.substr(0, c.sql_type.size() - 2);
  Params params;
  const auto name = Quote(c.name);
  std::string sql = "UPDATE " + Quote(table.name()) + " SET " + name + " = " +
                    (change == ArrayChange::Append ? "array_append(" : "array_remove(") + name + ", " +
                    Bind(params, std::to_string(element)) + "::" + element_type + ")";
  if (const auto* updated = table.find(kUpdatedAt)) sql += ", " + Quote(updated->name) + " = now()";
  sql += where.Sql(table, params);
  return int64_t(ex.Exec(sql, params).affected_rows());
}

}  // namespace detail

// Conditions can vanish unnoticed: a missing tenant, an empty search text or an empty group adds
// none. A Where built only from these is empty here and raises logic_error.
void RequireConditions(const WhereBase& where, const TableBase& table) {
  if (where.empty()) throw std::logic_error("refusing to change every row of " + table.name());
}

}  // namespace db

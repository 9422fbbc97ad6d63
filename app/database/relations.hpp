#pragma once
// Hand-written reads beside the query builder: loading a page's relations in one statement per
// relation (never one per row), and the paging of queues and histories.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "utils/paginator/paginator.hpp"

namespace db {

// The distinct non-zero ids that `key` gives for `rows`.
template <class Row, class Key>
std::vector<int64_t> IdsOf(const std::vector<Row>& rows, Key key) {
  std::vector<int64_t> ids;
  for (const auto& r : rows)
    if (int64_t id = int64_t(key(r)); id != 0) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The rows of `table` whose `column` is one of `ids` and that meet `where` (e.g. the tenant), in
// one statement whatever the number of ids; none for no ids.
template <class R, class M>
std::vector<R> FindIn(Executor& ex, const Table<R>& table, M R::*column, const std::vector<int64_t>& ids,
                      std::vector<Order> order = {}, Where<R> where = {}) {
  if (ids.empty()) return {};
  where.Raw(Quote(table.name_of(column)) + " = ANY($1)", {IdArray(ids)});
  return FindAll(ex, table, where, std::move(order));
}

// The rows of `table` with these primary keys, by key (the entity's `id` member).
template <class R>
std::unordered_map<int64_t, R> ByIds(Executor& ex, const Table<R>& table, const std::vector<int64_t>& ids) {
  std::unordered_map<int64_t, R> out;
  for (auto& r : FindIn(ex, table, &R::id, ids)) out.emplace(int64_t(r.id), std::move(r));
  return out;
}

// A single row read with its relations: `load` runs on it as on a page of one. Throws
// db::NotFound() when there is no row.
template <class R, class Load>
R LoadedOne(std::optional<R> row, Load&& load) {
  if (!row) throw db::NotFound();
  std::vector<R> rows{std::move(*row)};
  load(rows);
  return std::move(rows.front());
}

// The page and limit of a queue or history read. A limit of 0 has no page count and throws
// std::runtime_error("limit must be greater than zero"); a negative limit is the default 10
// and a page below 1 is 1.
struct PageRequest {
  int64_t page = 1, limit = 10;
  int64_t offset() const { return (page - 1) * limit; }
};
PageRequest CheckedPage(int64_t page, int64_t limit);

// The paging record of such a read: page, limit, count and totalPage only.
paginator::Pagination PageResult(const PageRequest& req, int64_t count);

// Runs `body(Executor&)` in a transaction of its own when `ex` is the database, or inside the
// caller's transaction when `ex` already is one.
template <class F>
auto InTransaction(Executor& ex, F&& body) {
  if (auto* database = dynamic_cast<Database*>(&ex)) return database->Transaction([&](Tx& tx) { return body(tx); });
  return body(ex);
}

}  // namespace db

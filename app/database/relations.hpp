#pragma once
// Hand-written reads beside the query builder: loading a page's relations in one statement per
// relation (never one per row), and the paging of queues and histories.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/paginator.hpp"
#include "app/database/query.hpp"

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

// The tenant a page's relations load through: the one tenant its rows belong to (they were read
// within the request's tenant), or none when they belong to none or to several (a read without a
// tenant).
template <class Row>
std::optional<std::string> TenantOfRows(const std::vector<Row>& rows) {
  std::optional<std::string> tenant;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0)
      tenant = rows[i].client_id;
    else if (rows[i].client_id != tenant)
      return std::nullopt;
  }
  return tenant;
}

// The rows of `table` whose `column` is one of `ids`, within `tenant` when the table has a
// client_id and a tenant is given (one statement; none for no ids). Relations load through it,
// so a related row of another tenant is never read.
template <class R, class M>
std::vector<R> FindIn(Executor& ex, const Table<R>& table, M R::*column, const std::vector<int64_t>& ids,
                      const std::optional<std::string>& tenant, std::vector<Order> order = {}, Where<R> where = {}) {
  if (ids.empty()) return {};
  where.Raw(Quote(table.name_of(column)) + " = ANY($1)", {IdArray(ids)});
  if (table.find(kClientId)) where.Tenant(tenant);
  return FindAll(ex, table, where, std::move(order));
}

// The rows of `table` with these primary keys within `tenant` (as FindIn), by key (the entity's
// `id` member).
template <class R>
std::unordered_map<int64_t, R> ByIds(Executor& ex, const Table<R>& table, const std::vector<int64_t>& ids,
                                     const std::optional<std::string>& tenant) {
  std::unordered_map<int64_t, R> out;
  for (auto& r : FindIn(ex, table, &R::id, ids, tenant)) out.emplace(int64_t(r.id), std::move(r));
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

// The page, limit and offset of a read, settled by the one paging rule (paginator::Settle).
struct PageRequest {
  int64_t page = 1, limit = 10, offset = 0;
};
PageRequest PageOf(int64_t page, int64_t limit, paginator::SmallLimit rule);
// Queues and histories: a limit of 0 has no page count and throws std::runtime_error("limit must
// be greater than zero"); a negative limit is the default 10 and a page below 1 is 1.
inline PageRequest CheckedPage(int64_t page, int64_t limit) {
  return PageOf(page, limit, paginator::SmallLimit::Refused);
}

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

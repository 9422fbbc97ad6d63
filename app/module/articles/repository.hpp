#pragma once
// The article store: the only code that touches the articles table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/articles.hpp"
#include "app/database/paginator.hpp"
#include "app/database/table.hpp"

namespace db {
class Executor;
template <class E>
class Where;
}  // namespace db

namespace articles {

using Tenant = std::optional<std::string>;

// Who reads the list: the public (no acting user), who reads the published articles only, or a
// signed-in caller, who reads what the level's visibility rule lets it see (without a level,
// every active article).
struct ListReader {
  bool signed_in = false;
  std::optional<int64_t> level_id;  // signed in: the caller's level

  static ListReader Public() { return {}; }
  static ListReader SignedIn(std::optional<int64_t> level_id) { return {true, level_id}; }
};

// The list's filters (the declared ones with the request's values, see ListFilters; none: every
// row) and its paging.
struct ArticlesQueryRequest {
  std::function<void(db::Where<db::Articles>&)> filters;
  paginator::Pagination pagination;
};

// A stored publication schedule.
struct ScheduledArticle {
  int64_t id{};
  std::string schedule;
};

// Figures of one user's articles (deleted ones included).
struct ArticleSummaryStats {
  int64_t total_today = 0, total_this_week = 0, total_all = 0, total_views = 0, total_shares = 0, total_comments = 0;
};
// A stretch of creation times: from `from` (included) until `until` (left out); an absent end is
// open.
struct Period {
  std::optional<db::Time> from, until;
  // The calendar year in UTC.
  static Period Year(int32_t year);
};

// Articles per user level (or per level group).
struct LevelArticleCount {
  int64_t user_level_id = 0;
  std::string user_level_name;
  int64_t total_article = 0;
};
// One month of a year: the day-by-day sums of the counters (one entry per day of the month).
struct MonthStats {
  int32_t year = 0, month = 0;
  std::vector<int64_t> view, comment, share;
};

// Single-row lookups see deleted rows too and throw db::NotFound().
// With a tenant, the writes first check that the row is the tenant's ("access denied to this
// resource" otherwise).
class ArticlesRepository {
 public:
  explicit ArticlesRepository(db::Executor& ex) : ex_(ex) {}
  ArticlesRepository In(db::Executor& tx) const { return ArticlesRepository(tx); }

  // Per level: with a caller's level whose number is not 1, that level and its direct children;
  // otherwise one row per level group of the whole hierarchy (names in capitals). Most first.
  // Only the articles created within `period`.
  std::vector<LevelArticleCount> ArticlePerUserLevelStats(const Tenant& tenant, const std::optional<int64_t>& level_id,
                                                          const std::optional<int32_t>& level_number,
                                                          const Period& period = {});
  // The 12 months of `year` with the per-day sums of views, comments and shares (UTC days); the
  // same level rule as per level, which also leaves deleted articles out; without it every
  // article counts. A year outside 1900..2100 throws "invalid year".
  std::vector<MonthStats> ArticleMonthlyStats(const Tenant& tenant, const std::optional<int64_t>& level_id,
                                              const std::optional<int32_t>& level_number, int32_t year);
  // The user's articles: today and this week (UTC, weeks from Monday), in all, and their counters.
  ArticleSummaryStats SummaryStats(const Tenant& tenant, int64_t user_id);

  // Stamps the tenant when one is given and inserts; absent optional columns take their defaults.
  db::Articles Create(const Tenant& tenant, db::Articles row);
  // Soft delete: is_active false.
  void Delete(const Tenant& tenant, int64_t id);
  // The article whose thumbnail is stored under that name, while it is not deleted.
  db::Articles FindByFilename(const Tenant& tenant, const std::string& thumbnail_name);
  db::Articles FindByOldId(const Tenant& tenant, int64_t old_id);
  db::Articles FindOne(const Tenant& tenant, int64_t id);
  // As FindByOldId and FindOne, meeting `where` too (e.g. db::PublicArticles() for the public).
  db::Articles FindByOldId(const Tenant& tenant, int64_t old_id, const db::Where<db::Articles>& where);
  db::Articles FindOne(const Tenant& tenant, int64_t id, const db::Where<db::Articles>& where);
  // The active articles of the tenant with the filters, counted, ordered and paged. The public
  // reads the published ones only. A signed-in caller with a level reads only the articles that
  // level may see: needing no approval, published and approved, created by a user of a higher
  // level, waiting at a step that requires the level, or approved by the level before; one
  // without a level, every one. One statement (page and count) whatever the page size. The total
  // of a list without filters is the one the writes keep (list_counts.cpp) when one is kept for
  // the reader (the public, no level, or a level of the tenant); other totals count the rows.
  std::vector<db::Articles> GetAll(const Tenant& tenant, const ListReader& reader, ArticlesQueryRequest& req);
  // The whole-record update: every column but id, client_id and created_at, empty, false and
  // NULL included.
  void Update(const Tenant& tenant, int64_t id, db::Articles row);
  // The skip-zero update: non-empty texts, non-zero plain numbers, a set created_at and every
  // present optional (false, 0 and empty included); never id, workflow_id or client_id.
  void UpdateSkipNull(const Tenant& tenant, int64_t id, db::Articles row);
  // The column-set update: exactly `columns` (0, false and NULL included) plus updated_at; every
  // other column keeps its value, so a concurrent change to another column survives. Never id,
  // client_id or created_at.
  void UpdateColumns(const Tenant& tenant, int64_t id, db::Articles row, const db::Columns& columns);

  // Adds 1 to the counter in one statement (a NULL counter counts as 0), touching no other
  // column; returns the number of rows changed (0: no such article in the tenant).
  int64_t Increment(const Tenant& tenant, int64_t id, std::optional<int32_t> db::Articles::*counter);

  // Every stored schedule of every tenant, active or not: ids and texts only.
  std::vector<ScheduledArticle> Scheduled();
  // Publishes these articles in one statement: is_publish true, published_at `now`, status_id 2,
  // the schedule cleared (no other column but updated_at). An article whose schedule is no longer
  // the one given (published or rescheduled meanwhile) is left alone. Returns the ids published.
  std::vector<int64_t> PublishScheduled(const std::vector<ScheduledArticle>& due, db::Time now);

  // Inside a transaction: the article (of the tenant) locked FOR UPDATE, or nullopt.
  std::optional<db::Articles> FindOneForUpdate(const Tenant& tenant, int64_t id);

 private:
  void CheckTenant(const Tenant& tenant, int64_t id);
  db::Executor& ex_;
};

}  // namespace articles

#include "app/module/articles/repository.hpp"

#include <chrono>
#include <stdexcept>

#include "app/database/entity/article_list_counts.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/public_articles.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/visibility.hpp"

namespace articles {

using db::Articles;
namespace {
const auto& table = db::articles_table;

Articles Found(std::optional<Articles> row) {
  if (!row) throw db::NotFound();
  return std::move(*row);
}

// The count's form of the rule (VisibleToLevelPerRow is the page's), for a caller of level $1.
// The two are written apart, with the same meaning, because the two statements of the list want
// opposite plans: the count reads every matching row, so each alternative is a set built once per
// statement (IN: a hashed subplan); the page stops after offset + limit rows, so each alternative
// is a probe per row.
constexpr const char* kVisibleToLevelCount =
    "bypass_approval = true OR approval_exempt = true OR (is_publish = true AND status_id = 2)"
    " OR created_by_id IN (SELECT u.id FROM users u JOIN user_levels ul ON u.user_level_id = ul.id"
    "   WHERE ul.level_number < (SELECT level_number FROM user_levels WHERE id = $1))"
    " OR (workflow_id IS NOT NULL AND id IN (SELECT aaf.article_id FROM article_approval_flows aaf"
    "   JOIN approval_workflow_steps aws ON aaf.workflow_id = aws.workflow_id AND aws.step_order = aaf.current_step"
    "   WHERE aaf.status_id = 1 AND aws.required_user_level_id = $1))"
    " OR (workflow_id IS NOT NULL AND id IN (SELECT aaf.article_id FROM article_approval_flows aaf"
    "   JOIN article_approval_step_logs aasl ON aaf.id = aasl.approval_flow_id"
    "   WHERE aasl.user_level_id = $1 AND aasl.action = 'approve'))";

// The total of an unfiltered list from the counts the writes keep (list_counts.cpp) where they
// keep one for this reader: the public (the published articles), a signed-in reader without a
// level, and one whose level is the tenant's; for any other level the rows of `counted` are
// counted as a filtered list's are.
std::string KeptTotal(db::Params& params, const std::string& tenant, const ListReader& reader,
                      const db::Where<Articles>& counted) {
  using db::ArticleListCounts;
  const auto& counts = db::article_list_counts_table;
  const auto& level_id = reader.level_id;
  const int32_t kept_key = !reader.signed_in ? db::kPublishedArticles : int32_t(level_id.value_or(0));
  const auto key = db::Where<ArticleListCounts>{}
                       .Eq(&ArticleListCounts::client_id, tenant)
                       .Eq(&ArticleListCounts::user_level_id, kept_key);
  const std::string kept = "(SELECT coalesce(sum(" + db::Quote(counts.name_of(&ArticleListCounts::total)) +
                           "), 0) FROM " + db::Quote(counts.name()) + key.Sql(counts, params) + ")";
  if (!reader.signed_in || !level_id) return "SELECT " + kept + " AS n";
  const auto& levels = db::user_levels_table;
  const auto own = db::Where<db::UserLevels>{}.Id(*level_id).Tenant(tenant);
  return "SELECT CASE WHEN EXISTS (SELECT FROM " + db::Quote(levels.name()) + own.Sql(levels, params) + ") THEN " +
         kept + " ELSE (" + db::CountSql(table, counted, params) + ") END AS n";
}
}  // namespace

std::string VisibleToLevelPerRow(std::string_view level) {
  const std::string l(level);
  return "bypass_approval = true OR approval_exempt = true OR (is_publish = true AND status_id = 2)"
         " OR (SELECT true FROM users u JOIN user_levels ul ON u.user_level_id = ul.id"
         "   WHERE u.id = articles.created_by_id"
         "   AND ul.level_number < (SELECT level_number FROM user_levels WHERE id = " +
         l +
         ") LIMIT 1)"
         " OR (workflow_id IS NOT NULL AND (SELECT true FROM article_approval_flows aaf"
         "   JOIN approval_workflow_steps aws ON aaf.workflow_id = aws.workflow_id AND aws.step_order = "
         "aaf.current_step"
         "   WHERE aaf.article_id = articles.id AND aaf.status_id = 1 AND aws.required_user_level_id = " +
         l +
         " LIMIT 1))"
         " OR (workflow_id IS NOT NULL AND (SELECT true FROM article_approval_flows aaf"
         "   JOIN article_approval_step_logs aasl ON aaf.id = aasl.approval_flow_id"
         "   WHERE aaf.article_id = articles.id AND aasl.user_level_id = " +
         l + " AND aasl.action = 'approve' LIMIT 1))";
}

std::string LevelsSeeing(std::string_view articles, std::string_view judged) {
  const std::string a(articles), j(judged);
  // Each branch is true exactly where an alternative of VisibleToLevelPerRow is for the level
  // l.id: needing no approval or the creator's level number against l's own; the level a waiting
  // step requires; a level that approved. Joins over the whole set of articles, so a large set is
  // hashed once rather than probed per article and level. A flow's approvals are read through the
  // flow (its index), never joined to the articles by tenant alone: a bulk write in one
  // transaction leaves the tables' statistics at their size before it, and on a step-log table
  // thought nearly empty the planner paired every article with every approval of its tenant
  // (10,000 articles: 2.2 million pairs, 1.8 s for one statement of 2,000 step logs).
  return "SELECT a.id, a.client_id, l.id AS level FROM " + a +
         " a JOIN user_levels l ON l.client_id = a.client_id"
         " LEFT JOIN users u ON u.id = a.created_by_id LEFT JOIN user_levels ul ON ul.id = u.user_level_id"
         " WHERE (" +
         j +
         ") AND ((a.bypass_approval = true OR a.approval_exempt = true OR (a.is_publish = true AND a.status_id = 2))"
         " IS TRUE OR l.level_number > ul.level_number)"
         " UNION SELECT a.id, a.client_id, l.id FROM " +
         a +
         " a JOIN article_approval_flows aaf ON aaf.article_id = a.id AND aaf.status_id = 1"
         " JOIN approval_workflow_steps aws ON aws.workflow_id = aaf.workflow_id AND aws.step_order = aaf.current_step"
         " JOIN user_levels l ON l.id = aws.required_user_level_id AND l.client_id = a.client_id"
         " WHERE a.workflow_id IS NOT NULL AND (" +
         j +
         ")"
         " UNION SELECT a.id, a.client_id, l.id FROM " +
         a +
         " a JOIN article_approval_flows aaf ON aaf.article_id = a.id"
         " CROSS JOIN LATERAL (SELECT aasl.user_level_id FROM article_approval_step_logs aasl"
         "   WHERE aasl.approval_flow_id = aaf.id AND aasl.action = 'approve' OFFSET 0) aasl"
         " JOIN user_levels l ON l.id = aasl.user_level_id AND l.client_id = a.client_id"
         " WHERE a.workflow_id IS NOT NULL AND (" +
         j + ")";
}

Articles ArticlesRepository::Create(const Tenant& tenant, Articles row) {
  if (tenant) row.client_id = tenant;
  db::Insert(ex_, table, row);
  return row;
}

void ArticlesRepository::CheckTenant(const Tenant& tenant, int64_t id) {
  if (tenant && !db::Exists(ex_, table, db::Where<Articles>{}.Id(id).Tenant(tenant))) throw db::AccessDenied();
}

void ArticlesRepository::Delete(const Tenant& tenant, int64_t id) {
  CheckTenant(tenant, id);
  Articles row;
  row.is_active = false;
  db::UpdateWhole(ex_, table, row, db::cols(&Articles::is_active), db::Where<Articles>{}.Id(id).Tenant(tenant));
}

Articles ArticlesRepository::FindByFilename(const Tenant& tenant, const std::string& thumbnail_name) {
  return Found(db::FindOne(ex_, table,
                           db::Where<Articles>{}.Eq(&Articles::thumbnail_name, thumbnail_name).Active().Tenant(tenant),
                           {db::Asc(&Articles::id)}));
}

Articles ArticlesRepository::FindByOldId(const Tenant& tenant, int64_t old_id) {
  return FindByOldId(tenant, old_id, {});
}

Articles ArticlesRepository::FindByOldId(const Tenant& tenant, int64_t old_id, const db::Where<Articles>& where) {
  auto found = where;
  return Found(db::FindOne(ex_, table, found.Eq(&Articles::old_id, old_id).Tenant(tenant), {db::Asc(&Articles::id)}));
}

Articles ArticlesRepository::FindOne(const Tenant& tenant, int64_t id) { return FindOne(tenant, id, {}); }

Articles ArticlesRepository::FindOne(const Tenant& tenant, int64_t id, const db::Where<Articles>& where) {
  auto found = where;
  return Found(db::FindById(ex_, table, id, found.Tenant(tenant)));
}

std::vector<Articles> ArticlesRepository::GetAll(const Tenant& tenant, const ListReader& reader,
                                                 ArticlesQueryRequest& req) {
  // FROM names the articles table alone (categories and approval rows are reached through
  // subqueries), so every unqualified column below is the article's own.
  const auto& user_level_id = reader.level_id;
  const auto conditions = [&](const std::string& visibility) {
    db::Where<Articles> where = reader.signed_in ? db::Where<Articles>{}.Active() : db::PublicArticles();
    where.Tenant(tenant);
    if (reader.signed_in && user_level_id) where.Raw(visibility, {std::to_string(*user_level_id)});
    if (req.filters) req.filters(where);
    return where;
  };
  const auto where = conditions(VisibleToLevelPerRow("$1"));
  db::Where<Articles> filtered;
  if (req.filters) req.filters(filtered);

  auto& p = req.pagination;
  paginator::Settle(p, paginator::SmallLimit::Default);
  const int64_t page = p.Page, limit = p.Limit;

  // Planned once per connection: planning this statement per call costs several times its run,
  // and the plan it gets for any tenant, level, filter values and page is the one each call's
  // own values would give (the tenant's rows newest first, the rule probed per row).
  db::Select select{&where, {}, limit, p.Offset, db::Lock::None, db::Plan::Generic};
  const auto& key = table.primary_key();
  if (p.SortBy.empty()) {
    select.order.push_back(db::Desc(&Articles::created_at));
    select.order.push_back({key.key, true});
  } else {
    const auto* by = table.find(p.SortBy);  // only a column of articles reaches the SQL
    select.order.push_back({(by ? *by : key).key, p.Sort == "desc"});
    // Rows that tie on the chosen column keep one order between pages.
    if (by && by != &key) select.order.push_back({key.key, p.Sort == "desc"});
  }
  int64_t count = 0;
  const auto counted = conditions(kVisibleToLevelCount);
  auto rows = db::CountedPage(
      ex_, table,
      [&](db::Params& params) {
        return tenant && filtered.empty() ? KeptTotal(params, *tenant, reader, counted)
                                          : db::CountSql(table, counted, params);
      },
      select, count);

  paginator::Pagination out;
  out.Page = page;
  out.Limit = limit;
  out.Count = count;
  out.TotalPage = paginator::TotalPages(count, limit);
  p = out;
  return rows;
}

namespace {
// The caller's level and its direct children, for callers below the top level.
bool ByOwnLevel(const std::optional<int64_t>& level_id, const std::optional<int32_t>& level_number) {
  return level_id && level_number && *level_number != 1;
}

// Each level's group: a top level and a second-level unit named "vilmo" are their own group, other
// second- and third-level units belong to their parent.
constexpr const char* kLevelHierarchy =
    "WITH LevelHierarchy AS (SELECT l.id, CASE"
    " WHEN l.level_number = 1 THEN l.id"
    " WHEN l.level_number = 2 AND l.name ILIKE '%vilmo%' THEN l.id"
    " WHEN l.level_number IN (2, 3) THEN l.parent_level_id END AS level_2_id, CASE"
    " WHEN l.level_number = 1 THEN l.name"
    " WHEN l.level_number = 2 AND l.name ILIKE '%vilmo%' THEN l.name"
    " WHEN l.level_number IN (2, 3) THEN p.name END AS level_2_name"
    " FROM user_levels l LEFT JOIN user_levels p ON p.id = l.parent_level_id) ";

// The tenant's articles (all of them when no tenant is given), with `alias` the articles table's
// name in the statement. Bare comparisons on client_id and created_at, so the articles index on
// (client_id, is_active, created_at) reads only the tenant's rows of the period.
std::string TenantAndPeriod(db::Params& params, const char* alias, const Tenant& tenant, const Period& period) {
  std::string sql;
  const std::string a = alias;
  if (tenant) sql += " AND " + a + ".client_id = " + db::Bind(params, *tenant);
  if (period.from) sql += " AND " + a + ".created_at >= " + db::Bind(params, db::FormatTime(*period.from));
  if (period.until) sql += " AND " + a + ".created_at < " + db::Bind(params, db::FormatTime(*period.until));
  return sql;
}

// The creators at the caller's level or a level directly below it; $level is bound once. The
// alternatives are parenthesised so they narrow the conditions joined to them by AND, never
// widen them.
std::string OwnLevelCreators(const std::string& level) {
  return "articles.created_by_id IN (SELECT users.id FROM users JOIN user_levels ON users.user_level_id = "
         "user_levels.id"
         " WHERE (user_levels.id = " +
         level + " OR user_levels.parent_level_id = " + level + "))";
}
}  // namespace

Period Period::Year(int32_t year) {
  using namespace std::chrono;
  return {db::Time(sys_days(std::chrono::year(year) / January / 1)),
          db::Time(sys_days(std::chrono::year(year + 1) / January / 1))};
}

std::vector<LevelArticleCount> ArticlesRepository::ArticlePerUserLevelStats(const Tenant& tenant,
                                                                            const std::optional<int64_t>& level_id,
                                                                            const std::optional<int32_t>& level_number,
                                                                            const Period& period) {
  db::Params params;
  std::string sql;
  if (ByOwnLevel(level_id, level_number)) {
    const auto level = db::Bind(params, std::to_string(*level_id));
    sql =
        "SELECT user_levels.id, user_levels.name, COUNT(articles.id) AS total_article FROM articles"
        " JOIN users ON articles.created_by_id = users.id"
        " JOIN user_levels ON users.user_level_id = user_levels.id"
        " WHERE articles.is_active = true AND (user_levels.id = " +
        level + " OR user_levels.parent_level_id = " + level + ")" +
        TenantAndPeriod(params, "articles", tenant, period) +
        " GROUP BY user_levels.id, user_levels.name ORDER BY total_article DESC";
  } else {
    sql = std::string(kLevelHierarchy) +
          "SELECT lh.level_2_id, UPPER(lh.level_2_name), COUNT(articles.id) AS total_article FROM articles"
          " JOIN users ON articles.created_by_id = users.id JOIN LevelHierarchy lh ON users.user_level_id = lh.id"
          " WHERE articles.is_active = true AND lh.level_2_id > 0" +
          TenantAndPeriod(params, "articles", tenant, period) +
          " GROUP BY lh.level_2_id, lh.level_2_name ORDER BY total_article DESC";
  }
  std::vector<LevelArticleCount> out;
  for (const auto& row : ex_.Exec(sql, params))
    out.push_back(
        {row[0].is_null() ? 0 : row[0].as<int64_t>(), row[1].is_null() ? "" : row[1].c_str(), row[2].as<int64_t>()});
  return out;
}

std::vector<MonthStats> ArticlesRepository::ArticleMonthlyStats(const Tenant& tenant,
                                                                const std::optional<int64_t>& level_id,
                                                                const std::optional<int32_t>& level_number,
                                                                int32_t year) {
  if (year < 1900 || year > 2100) throw std::runtime_error("invalid year");
  db::Params params;
  // Months and days of the UTC calendar; the year is a range on created_at itself.
  std::string sql =
      "SELECT EXTRACT(MONTH FROM articles.created_at AT TIME ZONE 'UTC')::int AS month,"
      " EXTRACT(DAY FROM articles.created_at AT TIME ZONE 'UTC')::int AS day,"
      " SUM(articles.view_count), SUM(articles.comment_count), SUM(articles.share_count) FROM articles WHERE true" +
      TenantAndPeriod(params, "articles", tenant, Period::Year(year));
  // Below the top level: the active articles of the caller's level and its children; otherwise
  // every article, deleted ones included.
  if (ByOwnLevel(level_id, level_number))
    sql += " AND articles.is_active = true AND " + OwnLevelCreators(db::Bind(params, std::to_string(*level_id)));
  sql += " GROUP BY month, day";

  std::vector<MonthStats> months;
  for (int m = 1; m <= 12; ++m) {
    const auto days = unsigned(
        std::chrono::year_month_day_last(std::chrono::year(year) / std::chrono::month(m) / std::chrono::last).day());
    months.push_back({year, m, std::vector<int64_t>(days), std::vector<int64_t>(days), std::vector<int64_t>(days)});
  }
  const auto sum = [](const pqxx::field& f) { return f.is_null() ? int64_t{0} : f.as<int64_t>(); };
  for (const auto& row : ex_.Exec(sql, params)) {
    const int month = row[0].as<int>(), day = row[1].as<int>();
    if (month < 1 || month > 12 || day < 1 || std::size_t(day) > months[month - 1].view.size()) continue;
    months[month - 1].view[day - 1] = sum(row[2]);
    months[month - 1].comment[day - 1] = sum(row[3]);
    months[month - 1].share[day - 1] = sum(row[4]);
  }
  return months;
}

ArticleSummaryStats ArticlesRepository::SummaryStats(const Tenant& tenant, int64_t user_id) {
  using namespace std::chrono;
  const auto today = floor<days>(system_clock::now());
  // Weeks run from Monday: weekday 0 is Sunday, six days after its Monday.
  const auto monday = today - days((weekday(today).c_encoding() + 6) % 7);
  db::Params params;
  std::string sql =
      "SELECT COUNT(CASE WHEN created_at >= " + db::Bind(params, db::FormatTime(db::Time(today))) +
      " THEN 1 END), COUNT(CASE WHEN created_at >= " + db::Bind(params, db::FormatTime(db::Time(monday))) +
      " THEN 1 END), COUNT(*), COALESCE(SUM(view_count), 0), COALESCE(SUM(share_count), 0),"
      " COALESCE(SUM(comment_count), 0) FROM articles WHERE created_by_id = " +
      db::Bind(params, std::to_string(user_id));
  if (tenant) sql += " AND client_id = " + db::Bind(params, *tenant);
  const auto row = ex_.Exec(sql, params).at(0);
  return {row[0].as<int64_t>(), row[1].as<int64_t>(), row[2].as<int64_t>(),
          row[3].as<int64_t>(), row[4].as<int64_t>(), row[5].as<int64_t>()};
}

void ArticlesRepository::Update(const Tenant& tenant, int64_t id, Articles row) {
  CheckTenant(tenant, id);
  db::Columns all;
  for (const auto& c : table.columns()) all.push_back(c.key);  // UpdateWhole leaves out id, client_id, created_at
  db::UpdateWhole(ex_, table, row, all, db::Where<Articles>{}.Id(id).Tenant(tenant));
}

void ArticlesRepository::UpdateSkipNull(const Tenant& tenant, int64_t id, Articles row) {
  CheckTenant(tenant, id);
  row.workflow_id.reset();
  row.client_id.reset();
  db::UpdateNonZero(ex_, table, row, db::Where<Articles>{}.Id(id).Tenant(tenant), db::CreatedAt::Write);
}

void ArticlesRepository::UpdateColumns(const Tenant& tenant, int64_t id, Articles row, const db::Columns& columns) {
  CheckTenant(tenant, id);
  db::UpdateWhole(ex_, table, row, columns, db::Where<Articles>{}.Id(id).Tenant(tenant));
}

std::optional<Articles> ArticlesRepository::FindOneForUpdate(const Tenant& tenant, int64_t id) {
  return db::FindById(ex_, table, id, db::Where<Articles>{}.Tenant(tenant), db::for_update);
}

}  // namespace articles

namespace articles {

namespace {
// The text of a text[] parameter holding `items`.
std::string TextArray(const std::vector<ScheduledArticle>& items) {
  std::string out = "{";
  for (const auto& s : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : s.schedule) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string Column(std::string_view name) { return db::Quote(name); }
}  // namespace

int64_t ArticlesRepository::Increment(const Tenant& tenant, int64_t id, std::optional<int32_t> Articles::*counter) {
  return db::Increment(ex_, table, counter, 1, db::Where<Articles>{}.Id(id).Tenant(tenant));
}

std::vector<ScheduledArticle> ArticlesRepository::Scheduled() {
  const auto id = Column(table.name_of(&Articles::id)), schedule = Column(table.name_of(&Articles::publish_schedule));
  const auto sql =
      "SELECT " + id + ", " + schedule + " FROM " + db::Quote(table.name()) + " WHERE " + schedule + " IS NOT NULL";
  std::vector<ScheduledArticle> out;
  for (const auto& r : ex_.Exec(sql)) out.push_back({r[0].as<int64_t>(), r[1].as<std::string>()});
  return out;
}

std::vector<int64_t> ArticlesRepository::PublishScheduled(const std::vector<ScheduledArticle>& due, db::Time now) {
  if (due.empty()) return {};
  std::vector<int64_t> ids;
  for (const auto& s : due) ids.push_back(s.id);
  const auto t = db::Quote(table.name());
  const auto id = Column(table.name_of(&Articles::id)), schedule = Column(table.name_of(&Articles::publish_schedule));
  const auto sql = "UPDATE " + t + " SET " + Column(table.name_of(&Articles::is_publish)) + " = true, " +
                   Column(table.name_of(&Articles::published_at)) + " = $1, " +
                   Column(table.name_of(&Articles::status_id)) + " = 2, " + schedule + " = NULL, " +
                   Column(table.name_of(&Articles::updated_at)) +
                   " = now() FROM unnest($2::int8[], $3::text[]) AS due(id, schedule) WHERE " + t + "." + id +
                   " = due.id AND " + t + "." + schedule + " = due.schedule RETURNING " + t + "." + id;
  std::vector<int64_t> out;
  for (const auto& r : ex_.Exec(sql, {db::Codec<db::Time>::Text(now), db::IdArray(ids), TextArray(due)}))
    out.push_back(r[0].as<int64_t>());
  return out;
}

}  // namespace articles

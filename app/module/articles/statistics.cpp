// Article statistics: the acting user's summary, counts per user level and the per-day sums of a
// year, behind GET /articles/statistic/{summary,user-levels,monthly}.
#include <chrono>
#include <stdexcept>

#include <boost/json.hpp>

#include "app/module/articles/module.hpp"
#include "app/module/articles/service_log.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"

namespace articles {

namespace {

// The acting user's level id and number, when there is an acting user (the number only when
// the level was found).
struct CallerLevel {
  // Taken from the acting user's row, so it can be set even when the level itself was not found
  // and number stays empty.
  std::optional<int64_t> id;
  std::optional<int32_t> number;
};
// Without an acting user both members stay empty, and the two callers hand that on to the store
// instead of failing.
CallerLevel LevelOf(const ArticlesService::Acting& acting) {
  if (!acting) return {};
  CallerLevel out{.id = acting->row.user_level_id};
  if (acting->level) out.number = acting->level->level_number;
  return out;
}

}  // namespace

// Unlike the two level-based statistics below, this one is tied to a user id, so a missing acting
// user is an error here and the store is not asked.
ArticleSummaryStats ArticlesService::SummaryStats(const Tenant& tenant, const Acting& acting) {
  if (!acting) throw std::runtime_error("user not found from auth token");
  return stores_.articles.SummaryStats(tenant, acting->row.id);
}

std::vector<LevelArticleCount> ArticlesService::ArticlePerUserLevelStats(const Tenant& tenant, const Acting& acting,
                                                                         const std::string& start_date,
                                                                         const std::string& end_date) {
  Line(log_->Info(), "Methods:ArticlePerUserLevelStats").Str("startDate", start_date).Str("endDate", end_date).Msg();
  Period period;
  // A date that ParseLayout cannot read raises no error: that end of the period keeps the default
  // Period gives it. The two ends are set independently, so a start without an end works too.
  if (auto from = ParseLayout(start_date, false)) period.from = *from;
  // The bound moves to the start of the following day, so an end date of 31 March gives an until
  // of 1 April and articles written during the 31st still count.
  if (auto to = ParseLayout(end_date, false)) period.until = *to + std::chrono::days(1);  // the whole end day
  const auto level = LevelOf(acting);
  return stores_.articles.ArticlePerUserLevelStats(tenant, level.id, level.number, period);
}

// The year goes to the store as given, with no range check here.
std::vector<MonthStats> ArticlesService::ArticleMonthlyStats(const Tenant& tenant, const Acting& acting, int32_t year) {
  const auto level = LevelOf(acting);
  return stores_.articles.ArticleMonthlyStats(tenant, level.id, level.number, year);
}

}  // namespace articles

namespace articles {

namespace {

const response::Mapper<ArticleSummaryStats> summary_answer{
    response::key("totalToday", &ArticleSummaryStats::total_today),
    response::key("totalThisWeek", &ArticleSummaryStats::total_this_week),
    response::key("totalAll", &ArticleSummaryStats::total_all),
    response::key("totalViews", &ArticleSummaryStats::total_views),
    response::key("totalShares", &ArticleSummaryStats::total_shares),
    response::key("totalComments", &ArticleSummaryStats::total_comments)};

const response::Mapper<LevelArticleCount> per_level_answer{
    response::key("userLevelId", &LevelArticleCount::user_level_id),
    response::key("userLevelName", &LevelArticleCount::user_level_name),
    response::key("totalArticle", &LevelArticleCount::total_article)};

boost::json::value Numbers(const std::vector<int64_t>& values) { return boost::json::value_from(values); }
// The three series are written by lambdas, so their schema is given by hand next to Numbers. This
// constant must stay above month_answer, which copies it during start-up: constants in one file
// are initialised from top to bottom.
const boost::json::object kNumberList{{"type", "array"}, {"items", boost::json::object{{"type", "integer"}}}};

const response::Mapper<MonthStats> month_answer{
    response::key("year", &MonthStats::year), response::key("month", &MonthStats::month),
    response::key<MonthStats>(
        "view", [](const MonthStats& m) { return Numbers(m.view); }, kNumberList),
    response::key<MonthStats>(
        "comment", [](const MonthStats& m) { return Numbers(m.comment); }, kNumberList),
    response::key<MonthStats>(
        "share", [](const MonthStats& m) { return Numbers(m.share); }, kNumberList)};

// The rows as a list; no rows is an empty list, as the store reads them.
template <class T>
boost::json::value Rows(const response::Mapper<T>& mapper, const std::vector<T>& rows) {
  boost::json::array out;
  for (const auto& row : rows) out.push_back(mapper.ToJson(row));
  return out;
}

// Wraps the schema of one row as the schema of a list, matching the arrays that Rows builds.
boost::json::value ListOf(boost::json::value item) {
  return boost::json::object{{"type", "array"}, {"items", std::move(item)}};
}

}  // namespace

boost::json::value SummaryStatsResponse(const ArticleSummaryStats& stats) { return summary_answer.ToJson(stats); }
boost::json::value PerUserLevelStatsResponse(const std::vector<LevelArticleCount>& rows) {
  return Rows(per_level_answer, rows);
}
boost::json::value MonthlyStatsResponse(const std::vector<MonthStats>& months) { return Rows(month_answer, months); }

// The order is summary, per level, monthly, and must follow the member order of StatisticsSchemas.
// The schemas come from the same mappers that write the answers, so a key added to a mapper
// appears in both.
StatisticsSchemas StatisticsResponseSchemas() {
  return {summary_answer.Schema(), ListOf(per_level_answer.Schema()), ListOf(month_answer.Schema())};
}

}  // namespace articles

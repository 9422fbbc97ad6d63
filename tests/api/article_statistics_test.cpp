// Article statistics over real HTTP: the per-day sums of a year on UTC days and year boundaries,
// the counts per user level (the caller's own levels or the whole hierarchy, within a period),
// and the acting user's summary, each with a second tenant's articles on the same days.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <tuple>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/database/time.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

class ArticleStatistics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("article_statistics");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());

    top_ = Level(1, std::nullopt, "Head Office", key_);
    unit_ = Level(2, top_, "Unit A", key_);
    vilmo_ = Level(2, top_, "Vilmo North", key_);
    desk_ = Level(3, unit_, "Desk", key_);
    their_top_ = Level(1, std::nullopt, "Other Top", other_);
    boss_ = testsupport::CreateAccount(*server_, key_, top_);
    unit_user_ = testsupport::CreateAccount(*server_, key_, unit_);
    desk_user_ = testsupport::CreateAccount(*server_, key_, desk_);
    const auto vilmo_user = testsupport::CreateAccount(*server_, key_, vilmo_);
    their_user_ = testsupport::CreateAccount(*server_, other_, their_top_);

    // Each article's views are a power of two, so a sum names the articles in it.
    Write(key_, desk_user_.id, "2023-12-31T23:59:59Z", 1);
    Write(key_, desk_user_.id, "2024-01-01T00:00:00Z", 2, 1, 1);
    Write(key_, unit_user_.id, "2024-02-29T23:59:59.999Z", 4, 2);
    Write(key_, desk_user_.id, "2024-02-29T00:00:00Z", 8);
    Write(key_, boss_.id, "2024-03-01T00:00:00Z", 16);
    Write(key_, vilmo_user.id, "2024-03-31T23:59:59Z", 32);
    Write(key_, desk_user_.id, "2024-12-31T23:59:59Z", 64, 0, 0, false);  // deleted
    Write(key_, unit_user_.id, "2025-01-01T00:00:00Z", 128);
    Write(key_, boss_.id, "2024-06-15T12:00:00+05:00", 0);
    // The other tenant's articles on the same days.
    Write(other_, their_user_.id, "2024-01-01T00:00:00Z", 1000);
    Write(other_, their_user_.id, "2024-03-01T00:00:00Z", 2000, 0, 0, false);
    // An article of a third tenant by a writer at the second level: a level condition that is not
    // kept apart from the tenant condition would count it for the first tenant.
    Write(testsupport::CreateTenant(server_->database()), unit_user_.id, "2024-01-01T00:00:00Z", 4096);
  }
  static void TearDownTestSuite() { delete server_; }

  static int32_t Level(int32_t number, std::optional<int32_t> parent, const std::string& name,
                       const std::string& tenant) {
    return testsupport::InsertLevel(server_->database(), tenant, number, parent, name);
  }
  static void Write(const std::string& tenant, int64_t creator, const std::string& created_at, int views,
                    int comments = 0, int shares = 0, bool active = true) {
    server_->database().Exec(
        "INSERT INTO articles (title, client_id, created_by_id, created_at, view_count, comment_count, share_count,"
        " is_active) VALUES ('t', $1, $2, $3, $4, $5, $6, $7)",
        {tenant, std::to_string(creator), created_at, std::to_string(views), std::to_string(comments),
         std::to_string(shares), active ? "true" : "false"});
  }
  static HttpResponse Get(const std::string& path, const std::string& bearer, const std::string& key = key_) {
    return testsupport::Call(*server_, "GET", path, "", key, bearer);
  }
  static boost::json::value Data(const HttpResponse& r, const std::string& message) {
    EXPECT_EQ(r.status, 200) << r.body;
    auto body = boost::json::parse(r.body);
    EXPECT_EQ(body.at("messages").at(0), boost::json::value(message));
    return body.at("data");
  }

  static TestServer* server_;
  static std::string dsn_, key_, other_;
  static int32_t top_, unit_, vilmo_, desk_, their_top_;
  static testsupport::Account boss_, unit_user_, desk_user_, their_user_;
};
TestServer* ArticleStatistics::server_ = nullptr;
std::string ArticleStatistics::dsn_, ArticleStatistics::key_, ArticleStatistics::other_;
int32_t ArticleStatistics::top_, ArticleStatistics::unit_, ArticleStatistics::vilmo_, ArticleStatistics::desk_,
    ArticleStatistics::their_top_;
testsupport::Account ArticleStatistics::boss_, ArticleStatistics::unit_user_, ArticleStatistics::desk_user_,
    ArticleStatistics::their_user_;

TEST_F(ArticleStatistics, MonthlySumsFallOnUtcDaysWithinTheYear) {
  // (month, day) -> views, comments, shares; every other day of the year is zero.
  using Days = std::map<std::pair<int, int>, std::tuple<int, int, int>>;
  const Days everything_2024{
      {{1, 1}, {2, 1, 1}}, {{2, 29}, {12, 2, 0}}, {{3, 1}, {16, 0, 0}}, {{3, 31}, {32, 0, 0}}, {{12, 31}, {64, 0, 0}}};
  struct Case {
    std::string name, bearer, key;
    int year;
    Days days;
  } cases[] = {
      // The top level: every article of the tenant, deleted ones included.
      {"top level", boss_.bearer, key_, 2024, everything_2024},
      // Below the top: the active articles of the caller's level and the levels directly below it.
      {"second level", unit_user_.bearer, key_, 2024, {{{1, 1}, {2, 1, 1}}, {{2, 29}, {12, 2, 0}}}},
      {"third level", desk_user_.bearer, key_, 2024, {{{1, 1}, {2, 1, 1}}, {{2, 29}, {8, 0, 0}}}},
      // The last second of a year belongs to it, the first of the next to that one.
      {"year before", boss_.bearer, key_, 2023, {{{12, 31}, {1, 0, 0}}}},
      {"year after", boss_.bearer, key_, 2025, {{{1, 1}, {128, 0, 0}}}},
      {"other tenant", their_user_.bearer, other_, 2024, {{{1, 1}, {1000, 0, 0}}, {{3, 1}, {2000, 0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = Data(Get("/articles/statistic/monthly?year=" + std::to_string(c.year), c.bearer, c.key),
                     "ArticleMonthlyStats of Articles successfully retrieved");
    const auto& months = data.as_array();
    ASSERT_EQ(months.size(), 12u);
    for (int m = 1; m <= 12; ++m) {
      const auto& month = months[m - 1].as_object();
      EXPECT_EQ(month.at("year"), c.year);
      EXPECT_EQ(month.at("month"), m);
      const unsigned length = unsigned(
          std::chrono::year_month_day_last(std::chrono::year(c.year) / std::chrono::month(m) / std::chrono::last)
              .day());
      for (const char* list : {"view", "comment", "share"}) ASSERT_EQ(month.at(list).as_array().size(), length) << m;
      for (unsigned d = 1; d <= length; ++d) {
        auto want = std::tuple<int, int, int>{0, 0, 0};
        if (auto it = c.days.find({m, int(d)}); it != c.days.end()) want = it->second;
        const std::tuple<int64_t, int64_t, int64_t> got{month.at("view").at(d - 1).as_int64(),
                                                        month.at("comment").at(d - 1).as_int64(),
                                                        month.at("share").at(d - 1).as_int64()};
        EXPECT_EQ(got, want) << m << "-" << d;
      }
    }
  }
}

TEST_F(ArticleStatistics, PerLevelCountsNarrowToTheCallersLevelsAndThePeriod) {
  using Rows = std::vector<std::tuple<int64_t, std::string, int64_t>>;
  const Rows hierarchy{{top_, "HEAD OFFICE", 4}, {unit_, "UNIT A", 3}, {vilmo_, "VILMO NORTH", 1}};
  struct Case {
    std::string name, query, bearer, key;
    Rows rows;
  } cases[] = {
      // The whole hierarchy: a desk counts for its unit, a unit for the top unless it is a vilmo
      // unit; names in capitals; active articles only; most first.
      {"top level", "", boss_.bearer, key_, hierarchy},
      {"second level", "", unit_user_.bearer, key_, {{desk_, "Desk", 3}, {unit_, "Unit A", 2}}},
      {"third level", "", desk_user_.bearer, key_, {{desk_, "Desk", 3}}},
      // Both days whole, in UTC: the last moment of 29 February is in, 1 March 00:00 and
      // 31 December 23:59:59 of the year before are out.
      {"period",
       "?startDate=2024-01-01&endDate=2024-02-29",
       unit_user_.bearer,
       key_,
       {{desk_, "Desk", 2}, {unit_, "Unit A", 1}}},
      {"period, hierarchy",
       "?startDate=2024-01-01&endDate=2024-02-29",
       boss_.bearer,
       key_,
       {{unit_, "UNIT A", 2}, {top_, "HEAD OFFICE", 1}}},
      {"open start", "?startDate=2024-13-01&endDate=2023-12-31", boss_.bearer, key_, {{unit_, "UNIT A", 1}}},
      {"open end", "?startDate=2025-01-01&endDate=yesterday", boss_.bearer, key_, {{top_, "HEAD OFFICE", 1}}},
      {"nothing in the period", "?startDate=2030-01-01", boss_.bearer, key_, {}},
      {"other tenant", "", their_user_.bearer, other_, {{their_top_, "OTHER TOP", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = Data(Get("/articles/statistic/user-levels" + c.query, c.bearer, c.key),
                     "ArticlePerUserLevelStats of Articles successfully retrieved");
    Rows got;
    for (const auto& row : data.as_array())
      got.emplace_back(row.at("userLevelId").as_int64(), std::string(row.at("userLevelName").as_string()),
                       row.at("totalArticle").as_int64());
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(ArticleStatistics, TheSummaryCountsTheActingUsersArticlesOfTheTenant) {
  const auto keys = [](const boost::json::value& v) {
    std::vector<std::string> out;
    for (const auto& kv : v.as_object()) out.emplace_back(kv.key());
    return out;
  };
  // Deleted articles count; another user's and another tenant's do not.
  auto data =
      Data(Get("/articles/statistic/summary", desk_user_.bearer), "Summary Stats of Articles successfully retrieved");
  EXPECT_EQ(keys(data), (std::vector<std::string>{"totalToday", "totalThisWeek", "totalAll", "totalViews",
                                                  "totalShares", "totalComments"}));
  EXPECT_EQ(data.at("totalAll"), 4);
  EXPECT_EQ(data.at("totalViews"), 1 + 2 + 8 + 64);
  EXPECT_EQ(data.at("totalComments"), 1);
  EXPECT_EQ(data.at("totalShares"), 1);
  EXPECT_EQ(data.at("totalToday"), 0);
  EXPECT_EQ(data.at("totalThisWeek"), 0);

  // Today from 00:00 UTC, the week from Monday 00:00 UTC. In a tenant of its own, so that the
  // other statistics' figures do not move with the date.
  using namespace std::chrono;
  const auto today = floor<days>(system_clock::now());
  const auto monday = today - days((weekday(today).c_encoding() + 6) % 7);
  const auto at = [](sys_seconds t) { return db::FormatTime(db::Time(t)); };
  const auto tenant = testsupport::CreateTenant(server_->database());
  const auto writer = testsupport::CreateAccount(*server_, tenant, Level(3, std::nullopt, "Loose Desk", tenant));
  Write(tenant, writer.id, at(today), 0);
  Write(tenant, writer.id, at(monday), 0);
  Write(tenant, writer.id, at(monday - seconds(1)), 0);
  Write(tenant, writer.id, at(today - seconds(1)), 0);
  Write(key_, writer.id, at(today), 0);  // another tenant's
  data = Data(Get("/articles/statistic/summary", writer.bearer, tenant),
              "Summary Stats of Articles successfully retrieved");
  const bool is_monday = today == monday;
  EXPECT_EQ(data.at("totalAll"), 4);
  EXPECT_EQ(data.at("totalToday"), is_monday ? 2 : 1);
  EXPECT_EQ(data.at("totalThisWeek"), is_monday ? 2 : 3);

  // A user without articles: zeros, sums included.
  data = Data(Get("/articles/statistic/summary", testsupport::CreateAccount(*server_, key_, desk_).bearer),
              "Summary Stats of Articles successfully retrieved");
  for (const auto& kv : data.as_object()) EXPECT_EQ(kv.value(), 0) << kv.key();
}

TEST_F(ArticleStatistics, Refusals) {
  struct Case {
    std::string path, bearer, message;
  } cases[] = {
      {"/articles/statistic/monthly?year=1899", boss_.bearer, "invalid year"},
      {"/articles/statistic/monthly?year=2101", boss_.bearer, "invalid year"},
      {"/articles/statistic/monthly?year=4294969396", boss_.bearer, "invalid year"},  // 2100 + 2^32: never wraps
      {"/articles/statistic/monthly?year=abc", boss_.bearer, "invalid year \"abc\": not a decimal integer"},
      {"/articles/statistic/monthly", boss_.bearer, "invalid year \"\": not a decimal integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Get(c.path, c.bearer);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(boost::json::parse(r.body).at("messages").at(0), boost::json::value(c.message));
  }
  // The statistics are the staff's: without a signed-in user (or with a token that names nobody),
  // 401, in every tenant.
  for (const std::string path :
       {"/articles/statistic/summary", "/articles/statistic/monthly?year=2024", "/articles/statistic/user-levels"}) {
    for (const std::string bearer : {"", "Bearer not-a-token"}) {
      for (const std::string& key : {key_, other_}) {
        SCOPED_TRACE(path + " " + bearer + " " + key);
        auto r = Get(path, bearer, key);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(boost::json::parse(r.body).at("messages").at(0),
                  boost::json::value("user not found from auth token"));
      }
    }
  }
  EXPECT_EQ(Get("/articles/statistic/monthly?year=2100", boss_.bearer).status, 200);
  EXPECT_EQ(Get("/articles/statistic/monthly?year=1900", boss_.bearer).status, 200);
}

}  // namespace

// The region lists, feedbacks, subscriptions, custom static pages and schedules over real HTTP,
// each module's own rules beyond the kit's contract: who must be signed in, the region lists'
// stable pages and district keys, the feedback calendar, the slug lookup, and the schedule
// list's filters, order, meta and paging rule. Every pooled connection of the service runs in a
// time zone far from UTC here, so a day or year computed in the session's zone shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/feedbacks.hpp"
#include "app/database/entity/provinces.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

class SiteContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("site_content")));
    auto& database = server_->database();
    key_ = testsupport::CreateTenant(database);
    other_ = testsupport::CreateTenant(database);
    staff_ = testsupport::CreateAccount(*server_, "", Level("")).bearer;
    editor_ = testsupport::CreateAccount(*server_, key_, Level(key_));
    outsider_ = testsupport::CreateAccount(*server_, other_, Level(other_)).bearer;
    // Every connection of the pool at once, each moved to UTC+14 for the rest of its life.
    std::vector<db::Lease> leases;
    for (std::size_t i = 0; i < db::Database::kDefaultPoolSize; ++i) leases.push_back(database.Acquire());
    for (auto& lease : leases) pqxx::nontransaction(*lease).exec("SET TIME ZONE 'Pacific/Kiritimati'");
  }
  static void TearDownTestSuite() { delete server_; }

  static int32_t Level(const std::string& tenant) {
    db::UserLevels l{.name = "Level", .alias_name = testsupport::Unique("lvl"), .level_number = 2, .is_active = true};
    if (!tenant.empty()) l.client_id = tenant;
    db::Insert(server_->database(), db::user_levels_table, l);
    return l.id;
  }
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff(), const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) {
    const auto m = Json(r).at("messages").at(0);
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }
  // The `data` of a successful answer.
  static boost::json::value Data(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Json(r).at("data") : boost::json::value();
  }
  static std::vector<int64_t> Ids(const boost::json::value& data) {
    std::vector<int64_t> ids;
    if (data.is_array())
      for (const auto& row : data.as_array()) ids.push_back(row.at("id").as_int64());
    return ids;
  }

  static TestServer* server_;
  static std::string key_, other_, staff_, outsider_;
  static testsupport::Account editor_;
};
TestServer* SiteContent::server_ = nullptr;
std::string SiteContent::key_, SiteContent::other_, SiteContent::staff_, SiteContent::outsider_;
testsupport::Account SiteContent::editor_;

TEST_F(SiteContent, WhoMustBeSignedIn) {
  const auto feedback =
      Data(Call("POST", "/feedbacks", R"({"message":"m","commentFromName":"n","commentFromEmail":"e"})"))
          .at("id")
          .as_int64();
  const auto subscriber = Data(Call("POST", "/subscription", R"({"email":"a@example.com"})")).at("id").as_int64();
  const auto f = "/feedbacks/" + std::to_string(feedback), s = "/subscription/" + std::to_string(subscriber);
  const std::string province = R"({"prov_name":"P","location_id":1,"status":1,"timezone":"UTC"})";
  const std::string feedback_body = R"({"id":1,"message":"m2","commentFromName":"n","commentFromEmail":"e"})";
  enum Who { Nobody, Editor, Outsider, Staff };
  // 401: nobody signed in here; 403: signed in, but the tenant's user may not change what every
  // tenant shares.
  struct Case {
    std::string method, path, body;
    Who who;
    int status;
  };
  const std::vector<Case> cases{
      // The shared region lists: anyone reads, only a user of no tenant writes.
      {"GET", "/provinces", "", Nobody, 200},
      {"GET", "/cities", "", Nobody, 200},
      {"POST", "/provinces", province, Nobody, 401},
      {"POST", "/provinces", province, Editor, 403},
      {"POST", "/provinces", province, Staff, 200},
      {"PUT", "/cities/1", R"({"id":1,"city_name":"C","prov_id":1})", Editor, 403},
      {"DELETE", "/districts/1", "", Nobody, 401},
      {"DELETE", "/districts/1", "", Editor, 403},
      {"DELETE", "/districts/1", "", Staff, 200},
      // Personal data: posted anonymously, read and changed by the tenant's staff or a user of
      // no tenant; another tenant's user is nobody here.
      {"GET", "/feedbacks", "", Nobody, 401},
      {"GET", "/feedbacks", "", Outsider, 401},
      {"GET", "/feedbacks", "", Editor, 200},
      {"GET", "/feedbacks", "", Staff, 200},
      {"GET", f, "", Nobody, 401},
      {"GET", f, "", Outsider, 401},
      {"GET", f, "", Editor, 200},
      {"PUT", f, feedback_body, Nobody, 401},
      {"PUT", f, feedback_body, Outsider, 401},
      {"PUT", f, feedback_body, Editor, 200},
      {"GET", "/subscription", "", Nobody, 401},
      {"GET", s, "", Outsider, 401},
      {"GET", s, "", Staff, 200},
      {"PUT", s, R"({"id":1,"email":"b@example.com"})", Nobody, 401},
      {"DELETE", s, "", Outsider, 401},
      {"DELETE", s, "", Editor, 200},
      {"DELETE", f, "", Nobody, 401},
      {"DELETE", f, "", Staff, 200},
  };
  for (const auto& c : cases) {
    const std::string bearer = c.who == Editor     ? editor_.bearer
                               : c.who == Outsider ? outsider_
                               : c.who == Staff    ? staff_
                                                   : "";
    auto r = Call(c.method, c.path, c.body, bearer);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.who << ": " << r.body;
    if (c.status == 401) {
      EXPECT_EQ(Message(r), "user not found from auth token") << c.method << " " << c.path;
    } else if (c.status == 403) {
      EXPECT_EQ(Message(r), "only a user of no tenant may change data every tenant shares")
          << c.method << " " << c.path;
    }
  }
  // The refused changes changed nothing; the allowed delete of the subscription did.
  EXPECT_EQ(Data(Call("GET", f, "", staff_)).at("message"), "m2");
  EXPECT_EQ(Data(Call("GET", s, "", staff_)).at("email"), "a@example.com");
}

TEST_F(SiteContent, RegionListsPageInIdOrderAndDistrictsUseTheirOwnKeys) {
  auto& database = server_->database();
  std::vector<int32_t> ids;
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    db::Provinces p{.prov_name = name, .location_id = 1, .status = 1, .timezone = "UTC"};
    db::Insert(database, db::provinces_table, p);
    ids.push_back(p.id);
  }
  // Rewriting the first row moves it behind the others in the table's storage, so a page read
  // in storage order would differ from one in id order.
  database.Exec("UPDATE provinces SET prov_name = 'Alpha 2' WHERE id = $1", {std::to_string(ids[0])});
  std::vector<int64_t> listed;
  for (int page = 1; page <= 20; ++page) {
    auto r = Call("GET", "/provinces?limit=1&sort=desc&sortBy=prov_name&page=" + std::to_string(page));
    const auto data = Data(r);
    if (data.is_null()) break;
    const auto meta = Json(r).at("meta");
    EXPECT_EQ(meta.at("sortBy"), "prov_name");  // echoed, never obeyed
    for (auto id : Ids(data)) listed.push_back(id);
  }
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()).size(), listed.size());
  for (auto id : ids) EXPECT_EQ(std::count(listed.begin(), listed.end(), id), 1) << id;

  // Districts: camelCase bodies, the name answered under "dis_nam".
  auto refused = Call("POST", "/districts", R"({"dis_name":"Old Town","city_id":4})", staff_);
  EXPECT_EQ(refused.status, 422) << refused.body;
  ASSERT_EQ(Call("POST", "/districts", R"({"disName":"Old Town","cityId":4})", staff_).status, 200);
  const auto districts = Data(Call("GET", "/districts?limit=-1"));
  ASSERT_TRUE(districts.is_array());
  const auto& last = districts.as_array().back().as_object();
  EXPECT_EQ(last.at("dis_nam"), "Old Town");
  EXPECT_EQ(last.at("city_id"), 4);
  EXPECT_FALSE(last.contains("dis_name"));
}

TEST_F(SiteContent, FeedbackCalendarCountsUtcDaysOfAGregorianYear) {
  auto& database = server_->database();
  auto at = [&](const std::string& tenant, const std::string& time, bool active = true) {
    db::Feedbacks f{.message = "m", .comment_from_name = "n", .comment_from_email = "e"};
    f.client_id = tenant;
    f.is_active = active;
    f.created_at = db::ParseTime(time);
    db::Insert(database, db::feedbacks_table, f);
  };
  at(key_, "2024-01-31T12:00:00Z");
  at(key_, "2024-02-29T23:30:00Z");         // 1 March at UTC+14
  at(key_, "2024-02-29T10:00:00Z", false);  // deleted feedback counts too
  at(key_, "2024-12-31T23:59:00Z");         // already 2025 at UTC+14
  at(key_, "2023-12-31T20:00:00Z");         // 2024 at UTC+14, but not in UTC
  at(other_, "2024-02-29T12:00:00Z");       // another tenant's

  auto stats = Data(Call("GET", "/feedbacks/statistic/monthly?year=2024"));
  ASSERT_TRUE(stats.is_array());
  ASSERT_EQ(stats.as_array().size(), 12u);
  const std::vector<size_t> days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t total = 0;
  for (size_t m = 0; m < 12; ++m) {
    const auto& month = stats.as_array()[m].as_object();
    EXPECT_EQ(month.at("year"), 2024);
    EXPECT_EQ(month.at("month"), int64_t(m + 1));
    const auto& list = month.at("suggestions").as_array();
    EXPECT_EQ(list.size(), days[m]) << "month " << m + 1;
    for (const auto& n : list) total += n.as_int64();
  }
  EXPECT_EQ(stats.as_array()[0].at("suggestions").at(30), 1);   // 31 January
  EXPECT_EQ(stats.as_array()[1].at("suggestions").at(28), 2);   // 29 February
  EXPECT_EQ(stats.as_array()[11].at("suggestions").at(30), 1);  // 31 December
  EXPECT_EQ(total, 4);

  // A common year's February has 28 days; 2023's last evening in UTC is counted there.
  auto common = Data(Call("GET", "/feedbacks/statistic/monthly?year=2023"));
  EXPECT_EQ(common.at(1).at("suggestions").as_array().size(), 28u);
  EXPECT_EQ(common.at(11).at("suggestions").at(30), 1);

  struct Bad {
    std::string year, message;  // empty message: only the status matters
  };
  for (const auto& b : std::vector<Bad>{{"1899", "invalid year"}, {"2101", "invalid year"}, {"abc", ""}, {"", ""}}) {
    auto r = Call("GET", "/feedbacks/statistic/monthly?year=" + b.year);
    EXPECT_EQ(r.status, 500) << b.year;
    if (!b.message.empty()) {
      EXPECT_EQ(Message(r), b.message);
    }
  }
  for (const char* edge : {"1900", "2100"})
    EXPECT_EQ(Call("GET", std::string("/feedbacks/statistic/monthly?year=") + edge).status, 200);
}

TEST_F(SiteContent, SlugLookupServesTheOldestActivePage) {
  auto create = [&](const std::string& slug, const std::string& key = key_) {
    return Data(Call("POST", "/custom-static-pages",
                     R"({"title":"T","description":"D","slug":")" + slug + R"(","htmlBody":"<p>x</p>"})",
                     server_->Staff(), key))
        .at("id")
        .as_int64();
  };
  const auto first = create("about"), second = create("about");
  const auto team = create("team");
  create("press", other_);
  ASSERT_EQ(Call("DELETE", "/custom-static-pages/" + std::to_string(team)).status, 200);

  EXPECT_EQ(Data(Call("GET", "/custom-static-pages/slug/about")).at("id"), first);
  struct Missing {
    std::string slug;
  };
  for (const auto& m : std::vector<Missing>{{"About"}, {"team"}, {"press"}, {"about%20"}}) {
    auto r = Call("GET", "/custom-static-pages/slug/" + m.slug);
    EXPECT_EQ(r.status, 500) << m.slug;
    EXPECT_EQ(Message(r), "record not found") << m.slug;
  }
  // With the oldest deleted, the next active one answers; the deleted one stays readable by id.
  ASSERT_EQ(Call("DELETE", "/custom-static-pages/" + std::to_string(first)).status, 200);
  EXPECT_EQ(Data(Call("GET", "/custom-static-pages/slug/about")).at("id"), second);
  EXPECT_EQ(Data(Call("GET", "/custom-static-pages/" + std::to_string(first))).at("isActive"), false);

  // An update stores the body's updated_at, or the time of the update; no description empties it.
  const auto path = "/custom-static-pages/" + std::to_string(second);
  ASSERT_EQ(
      Call("PUT", path, R"({"id":1,"title":"T2","slug":"about","htmlBody":"b","updated_at":"2020-05-06T07:08:09Z"})")
          .status,
      200);
  auto page = Data(Call("GET", path));
  EXPECT_EQ(page.at("updatedAt"), "2020-05-06T07:08:09Z");
  EXPECT_EQ(page.at("description"), "");
  ASSERT_EQ(Call("PUT", path, R"({"id":1,"title":"T3","slug":"about","htmlBody":"b"})").status, 200);
  page = Data(Call("GET", path));
  EXPECT_GT(db::ParseTime(std::string(page.at("updatedAt").as_string())), db::ParseTime("2026-01-01T00:00:00Z"));
  EXPECT_EQ(page.at("isActive"), true);
}

TEST_F(SiteContent, ScheduleListFiltersOrderAndMeta) {
  const std::string tenant = testsupport::CreateTenant(server_->database());
  const auto creator = testsupport::CreateAccount(*server_, tenant, Level(tenant));
  auto create = [&](const std::string& body) {
    auto r = Call("POST", "/schedules", body, creator.bearer, tenant);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "Schedule successfully created");
    return Json(r).at("data");
  };
  // A: starts 1 March at UTC+7, which is 29 February in UTC. Both are created by the tenant's
  // user, whom the token names, whatever the body's createdById says.
  const auto a = create(
      R"({"title":"Launch Party","description":"d","location":"Hall A","typeId":1,"speakers":"Ann",
          "startDate":"2024-03-01T04:30:00+07:00","endDate":"2024-03-02T00:00:00Z","isLiveStreaming":true,
          "createdById":999})");
  const auto b = create(
      R"({"title":"Board 50% review","description":"d","location":"Room B","typeId":2,"speakers":"Bob",
          "startDate":"2024-03-05T00:00:00Z","endDate":"2024-03-06T00:00:00Z","createdById":999})");
  const auto ida = a.at("id").as_int64(), idb = b.at("id").as_int64();
  EXPECT_EQ(a.at("createdById"), creator.id);            // never the body's
  EXPECT_EQ(a.at("startDate"), "2024-02-29T21:30:00Z");  // the create answer echoes the body's time
  EXPECT_EQ(b.at("isLiveStreaming"), false);
  EXPECT_EQ(b.at("statusId"), nullptr);
  EXPECT_EQ(b.at("typeName"), "");
  ASSERT_EQ(
      Call(
          "PUT", "/schedules/" + std::to_string(idb),
          R"({"title":"Board 50% review","description":"d","location":"Room B","typeId":2,"speakers":"Bob","statusId":3})",
          creator.bearer, tenant)
          .status,
      200);
  const auto shown = Data(Call("GET", "/schedules/" + std::to_string(ida), "", "", tenant));
  EXPECT_EQ(shown.at("startDate"), "2024-02-29T00:00:00Z");  // the UTC day, at midnight UTC
  EXPECT_EQ(shown.at("endDate"), "2024-03-02T00:00:00Z");
  EXPECT_EQ(Data(Call("GET", "/schedules/" + std::to_string(idb), "", "", tenant)).at("startDate"),
            "2024-03-05T00:00:00Z");

  const std::vector<int64_t> both{idb, ida}, only_a{ida}, only_b{idb};
  struct Case {
    std::string query;
    std::vector<int64_t> ids;  // newest first
  };
  const std::vector<Case> cases{
      {"", both},
      {"sort=asc&sortBy=title", both},
      {"title=launch", only_a},
      {"title=%25", both},
      {"title=50%25", only_b},
      {"description=D", both},
      {"location=room", only_b},
      {"speakers=ANN", only_a},
      {"typeId=2", only_b},
      {"typeId=abc", both},
      {"startDate=2024-02-29", both},
      {"startDate=2024-03-01", only_b},
      {"startDate=2024-3-1", both},
      {"startDate=2024-02-30", both},
      {"endDate=2024-03-02", only_a},
      {"endDate=2024-03-01", {}},
      {"isLiveStreaming=True", only_a},
      {"isLiveStreaming=0", only_b},
      {"isLiveStreaming=yes", both},
      {"statusId=3", only_b},
      {"statusId=x", both},
      {"createdById=999", {}},
      {"createdById=" + std::to_string(creator.id), both},
      {"createdById=-1", both},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(Data(Call("GET", "/schedules?" + c.query, "", "", tenant))), c.ids) << c.query;
  }

  // Meta: page, limit, count and totalPage only, and without rows page and limit only.
  auto paged = Call("GET", "/schedules?limit=1&page=2", "", "", tenant);
  EXPECT_EQ(Ids(Data(paged)), only_a);
  EXPECT_EQ(Json(paged).at("meta"), boost::json::parse(R"({"limit":1,"page":2,"count":2,"totalPage":2})"));
  auto none = Call("GET", "/schedules?title=nothing", "", "", tenant);
  EXPECT_TRUE(Data(none).is_null());
  EXPECT_EQ(Json(none).at("meta"), boost::json::parse(R"({"limit":10,"page":1})"));
  auto zero = Call("GET", "/schedules?limit=0", "", "", tenant);
  EXPECT_EQ(zero.status, 500);
  EXPECT_EQ(Call("GET", "/ping", "", "", tenant).status, 200);  // and the service goes on
}

TEST_F(SiteContent, ScheduleCreatorUpdatesAndStreamLinks) {
  const std::string base = R"("title":"T","description":"d","location":"l","typeId":1,"speakers":"s")";
  auto created = Data(Call("POST", "/schedules",
                           "{" + base + R"(,"liveStreamingUrl":"https://stream.example/live","createdById":999})",
                           editor_.bearer));
  EXPECT_EQ(created.at("createdById"), editor_.id);  // the acting user, not the body's 999
  const auto path = "/schedules/" + std::to_string(created.at("id").as_int64());

  // An update without the link keeps it and the creator; false clears the flag.
  ASSERT_EQ(Call("PUT", path, "{" + base + R"(,"isLiveStreaming":true})").status, 200);
  ASSERT_EQ(Call("PUT", path, "{" + base + R"(,"isLiveStreaming":false})").status, 200);
  auto shown = Data(Call("GET", path));
  EXPECT_EQ(shown.at("liveStreamingUrl"), "https://stream.example/live");
  EXPECT_EQ(shown.at("isLiveStreaming"), false);
  EXPECT_EQ(shown.at("createdById"), editor_.id);

  struct Link {
    std::string url;
    bool accepted;
  };
  const std::vector<Link> links{
      {"", true},
      {"http://stream.example", true},
      {"HTTPS://stream.example/a?b=c", true},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"ftp://stream.example/x", false},
      {"https://", false},
      {"https:///path", false},
      {"https://stream.example/a b", false},
      {"//stream.example", false},
  };
  for (const auto& l : links) {
    const std::string body = "{" + base + R"(,"liveStreamingUrl":")" + l.url + R"("})";
    for (const auto& [method, where] : {std::pair{"POST", "/schedules"}, std::pair{"PUT", path.c_str()}}) {
      auto r = Call(method, where, body);
      EXPECT_EQ(r.status, l.accepted ? 200 : 422) << method << " " << l.url << ": " << r.body;
      if (!l.accepted) {
        EXPECT_EQ(Json(r).at("messages").at(0).at("LiveStreamingUrl"), "LiveStreamingUrl must be an http or https URL");
      }
    }
  }
  EXPECT_EQ(Data(Call("GET", path)).at("liveStreamingUrl"), "HTTPS://stream.example/a?b=c");
}

}  // namespace

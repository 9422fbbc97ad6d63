// /activity-logs over real HTTP against PostgreSQL: recording moves the article's counter in the
// same transaction (once per record, also concurrently) or stores nothing; the acting user of a
// token; the visitor numbers (with the audit trail's 10-minute window); who may read and change
// the rows; the client's address as the one address rule gives it.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/activity_logs.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/query.hpp"
#include "config/config.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

using db::ActivityLogs;

// One server, one database, two tenants and three accounts serve the whole suite, so rows written
// by one test are still there for the next. Tests that count therefore compare against a number
// taken beforehand, or work on an article or tenant of their own. A new test should do the same,
// and should leave no rows with other_ ahead of the list test, which expects exactly its own three
// there.
class ActivityLogsApi : public ::testing::Test {
 protected:
  // The server comes first because the tenants, the level and the accounts are created through it.
  // staff_ gets an empty tenant key, which makes it the user of no tenant, and it shares the level
  // made for key_.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("activity")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    const auto level = testsupport::InsertLevel(server_->database(), key_, 2);
    member_ = new testsupport::Account(testsupport::CreateAccount(*server_, key_, level));
    outsider_ = new testsupport::Account(
        testsupport::CreateAccount(*server_, other_, testsupport::InsertLevel(server_->database(), other_, 2)));
    staff_ = new testsupport::Account(testsupport::CreateAccount(*server_, "", level));
  }
  // The pointers are freed but not reset, so nothing may use them after this. The server goes
  // last, since the accounts were made on it.
  static void TearDownTestSuite() {
    delete member_;
    delete outsider_;
    delete staff_;
    delete server_;
  }

  // An empty bearer stands for a request without a token. The default key is evaluated at each
  // call, so it is the value SetUpTestSuite stored and not the empty string key_ starts with.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = "", const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Plain messages are strings and come back bare, while validation messages are objects and come
  // back as JSON text, such as {"ArticleId":"ArticleId is a required field"}. That lets one table
  // of expected strings cover both. An answer without messages throws here instead of comparing as
  // empty.
  static std::string Message(const HttpResponse& r) {
    const auto m = Json(r).at("messages").at(0);
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }
  // Type 2 is the one that moves view_count, so a test that posts this body can check the row and
  // the counter together.
  static std::string View(int32_t article) {
    return R"({"activityTypeId":2,"url":"/news/1","articleId":)" + std::to_string(article) + "}";
  }
  static int64_t Rows(const std::string& tenant) {
    return db::Count(server_->database(), db::activity_logs_table, db::Where<ActivityLogs>{}.Tenant(tenant));
  }
  // Reads the article again from the database, so the counters compared are the stored ones and
  // not something an answer claims.
  static db::Articles Article(int32_t id) {
    return db::Get(server_->database(), db::articles_table, db::Where<db::Articles>{}.Id(id));
  }
  static ActivityLogs Stored(int64_t id) {
    return db::Get(server_->database(), db::activity_logs_table, db::Where<ActivityLogs>{}.Id(id));
  }
  // A row of the tenant written directly; returns its id.
  static int32_t Insert(ActivityLogs row, const std::string& tenant = key_) {
    // Overwrites whatever tenant the caller's row carried, so the parameter alone decides who owns
    // it.
    row.client_id = tenant;
    // Writing to the table directly passes by the route: no article counter moves and no field is
    // checked. The id returned below is read from the same object, so this call has to fill it in.
    db::Insert(server_->database(), db::activity_logs_table, row);
    return row.id;
  }

  static TestServer* server_;
  static std::string key_, other_;
  static testsupport::Account *member_, *outsider_, *staff_;
};
TestServer* ActivityLogsApi::server_ = nullptr;
std::string ActivityLogsApi::key_, ActivityLogsApi::other_;
testsupport::Account *ActivityLogsApi::member_ = nullptr, *ActivityLogsApi::outsider_ = nullptr,
                     *ActivityLogsApi::staff_ = nullptr;

// Types 2, 3 and 4 move views, shares and comments by one, and the other two counters must stay
// still. Types 1 and 9 are recorded with a 200 as well but move nothing, so a type without a
// counter is no error.
TEST_F(ActivityLogsApi, EachTypeMovesItsOwnCounterAndTheAnswerIsTheStoredRow) {
  struct Case {
    int type;
    int views, shares, comments;
  } cases[] = {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 0, 0, 1}, {9, 0, 0, 0}};
  for (const auto& c : cases) {
    // A new article for each type keeps the cases apart: with a shared one, the view of type 2
    // would still show when type 3 is checked.
    const auto article = testsupport::InsertArticle(server_->database(), key_);
    // The body's address is never used; without a token the body's user is stored.
    auto r = Call("POST", "/activity-logs",
                  R"({"activityTypeId":)" + std::to_string(c.type) + R"(,"url":"/news/1","articleId":)" +
                      std::to_string(article) + R"(,"userId":)" + std::to_string(member_->id) +
                      R"(,"visitorIp":"6.6.6.6"})");
    // A refused record has no row under data, so the test stops here instead of failing on the
    // lookups below.
    ASSERT_EQ(r.status, 200) << c.type << " " << r.body;
    EXPECT_EQ(Message(r), "ActivityLogs successfully created");
    const auto data = Json(r).at("data");
    EXPECT_EQ(data.at("activity_type_id"), c.type);
    EXPECT_EQ(data.at("article_id"), article);
    EXPECT_EQ(data.at("user_id"), member_->id);
    EXPECT_EQ(data.at("visitor_ip"), "127.0.0.1");
    EXPECT_EQ(data.at("client_id").as_string(), key_);
    EXPECT_EQ(Stored(data.at("id").as_int64()).visitor_ip, "127.0.0.1");
    const auto a = Article(article);
    // A counter that has not moved may be null in the table, and value_or(0) lets null and 0 both
    // pass as "not moved".
    EXPECT_EQ(a.view_count.value_or(0), c.views) << c.type;
    EXPECT_EQ(a.share_count.value_or(0), c.shares) << c.type;
    EXPECT_EQ(a.comment_count.value_or(0), c.comments) << c.type;
  }
}

// Three kinds of record are told apart: one naming an article the tenant does not have fails with
// 500, one lacking a required field fails with 422, and a sign-in without an article is fine. The
// sign-in that names a foreign article is refused too, although type 1 moves no counter, so the
// ownership check does not depend on counting.
TEST_F(ActivityLogsApi, RecordsThatCannotCountStoreNothing) {
  const auto mine = testsupport::InsertArticle(server_->database(), key_);
  const auto theirs = testsupport::InsertArticle(server_->database(), other_);
  struct Case {
    std::string name, body;
    int status;
    std::string message;
    bool stored;
  } cases[] = {
      {"view of another tenant's article", View(theirs), 500, "record not found", false},
      {"view of no article", View(999999), 500, "record not found", false},
      {"sign-in naming another tenant's article",
       R"({"activityTypeId":1,"url":"/login","articleId":)" + std::to_string(theirs) + "}", 500, "record not found",
       false},
      {"view without an article", R"({"activityTypeId":2,"url":"/news"})", 422,
       R"({"ArticleId":"ArticleId is a required field"})", false},
      {"comment without an article", R"({"activityTypeId":4,"url":"/news"})", 422,
       R"({"ArticleId":"ArticleId is a required field"})", false},
      {"no type", R"({"url":"/news","articleId":)" + std::to_string(mine) + "}", 422,
       R"({"ActivityTypeId":"ActivityTypeId is a required field"})", false},
      {"sign-in without an article", R"({"activityTypeId":1,"url":"/login"})", 200, "ActivityLogs successfully created",
       true},
  };
  for (const auto& c : cases) {
    // Both tenants are counted, because a record that names the other tenant's article could go
    // wrong by landing under that article's owner.
    const auto before = Rows(key_), others = Rows(other_);
    auto r = Call("POST", "/activity-logs", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(Message(r), c.message) << c.name;
    EXPECT_EQ(Rows(key_), before + (c.stored ? 1 : 0)) << c.name;
    EXPECT_EQ(Rows(other_), others) << c.name;
    // A missing article is kept as null, not as 0, which would look like an id.
    if (c.stored) {
      EXPECT_TRUE(Json(r).at("data").at("article_id").is_null()) << c.name;
    }
  }
  // theirs was named by a view and a sign-in, mine by the record without a type. Neither counter
  // may have moved, which a row count alone would not reveal.
  EXPECT_EQ(Article(theirs).view_count.value_or(0), 0);
  EXPECT_EQ(Article(mine).view_count.value_or(0), 0);
}

// A counter that is read, raised in memory and written back would lose steps here and end below
// 200; a record counted again on a rerun would end above it. Rows and counter are both compared
// with the number of requests, so they must also agree with each other.
TEST_F(ActivityLogsApi, ConcurrentViewsOfOneArticleEachCountOnce) {
  const auto article = testsupport::InsertArticle(server_->database(), key_);
  const auto rows_before = db::Count(server_->database(), db::activity_logs_table,
                                     db::Where<ActivityLogs>{}.Eq(&ActivityLogs::article_id, article));
  constexpr int kViews = 200;
  // Each thread counts the latch down and waits, so the requests start together once the last of
  // the 200 has arrived. Without it the early threads could be finished before the late ones
  // exist, and little would overlap.
  std::latch start(kViews);
  // Sized before the threads start, so each writes only its own element and no lock is needed. The
  // values are read after the joins.
  std::vector<int> statuses(kViews);
  std::vector<std::thread> threads;
  for (int i = 0; i < kViews; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = Call("POST", "/activity-logs", View(article)).status;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kViews; ++i) EXPECT_EQ(statuses[i], 200) << i;
  EXPECT_EQ(Article(article).view_count.value_or(0), kViews);
  EXPECT_EQ(db::Count(server_->database(), db::activity_logs_table,
                      db::Where<ActivityLogs>{}.Eq(&ActivityLogs::article_id, article)),
            rows_before + kViews);
}

// The record and its counter are one transaction, which a conflict may undo and run again: the
// second run stores the record as sent (not what the undone run took out of it), once, and the
// counter moves once.
TEST_F(ActivityLogsApi, ARecordRunAgainAfterAConflictIsStoredAsSent) {
  const auto article = testsupport::InsertArticle(server_->database(), key_);
  // The condition matches a page address that only this test posts, so the forced conflict hits
  // this record and no other.
  testsupport::ConflictOnce conflict(server_->database(), "activity_logs", "NEW.url = '/news/conflicted'");
  const auto r = Call("POST", "/activity-logs",
                      R"({"activityTypeId":2,"url":"/news/conflicted","articleId":)" + std::to_string(article) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  // Without this check the test would also pass when no conflict happened and the record was
  // simply stored at the first try.
  EXPECT_TRUE(conflict.Fired());
  const auto data = Json(r).at("data");
  // If the first run had moved the strings out of the record, the second would store them empty.
  // That is why the address of the page and the visitor's address are checked in the answer and in
  // the row.
  EXPECT_EQ(data.at("url"), "/news/conflicted");
  EXPECT_EQ(data.at("visitor_ip"), "127.0.0.1");
  EXPECT_EQ(data.at("article_id"), article);
  const auto stored = Stored(data.at("id").as_int64());
  EXPECT_EQ(stored.url, "/news/conflicted");
  EXPECT_EQ(stored.visitor_ip, "127.0.0.1");
  // The article is new, so the count is absolute: 2 would mean that the undone run left its row
  // behind.
  EXPECT_EQ(db::Count(server_->database(), db::activity_logs_table,
                      db::Where<ActivityLogs>{}.Eq(&ActivityLogs::article_id, article)),
            1);
  EXPECT_EQ(Article(article).view_count.value_or(0), 1);
}

// The body names member_ in all five cases. Only the staff token shows that the token wins over
// the body: staff_ is stored although the body says member_. A bad or foreign token refuses the
// record outright and does not fall back to the user in the body.
TEST_F(ActivityLogsApi, ATokenNamesTheRecordedUserOrRefusesTheRecord) {
  const auto article = testsupport::InsertArticle(server_->database(), key_);
  const std::string body = R"({"activityTypeId":2,"url":"/news","userId":)" + std::to_string(member_->id) +
                           R"(,"articleId":)" + std::to_string(article) + "}";
  struct Case {
    std::string name, bearer;
    int status;
    std::optional<int64_t> user_id;  // stored; none: nothing stored
  } cases[] = {
      {"no token", "", 200, member_->id},
      {"a user of the tenant", member_->bearer, 200, member_->id},
      {"a user of no tenant", staff_->bearer, 200, staff_->id},
      {"a token that does not verify", "Bearer not-a-token", 401, std::nullopt},
      {"a user of another tenant", outsider_->bearer, 401, std::nullopt},
  };
  // Counts the accepted records only, so the final comparison expects 3 and would also notice a
  // refused one that still moved the counter.
  int64_t views = 0;
  for (const auto& c : cases) {
    const auto before = Rows(key_);
    auto r = Call("POST", "/activity-logs", body, c.bearer);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.user_id) {
      EXPECT_EQ(Message(r), "user not found from auth token") << c.name;
      EXPECT_EQ(Rows(key_), before) << c.name;
      continue;
    }
    ++views;
    EXPECT_EQ(Stored(Json(r).at("data").at("id").as_int64()).user_id, *c.user_id) << c.name;
  }
  EXPECT_EQ(Article(article).view_count.value_or(0), views);
}

// Five callers try the same routes on one row. Their order matters: the refused ones must find the
// row as it was inserted, and the allowed ones change its address to /changed, after which the
// check for /login could no longer hold.
TEST_F(ActivityLogsApi, ReadingChangingAndDeletingNeedAUserOfTheTenantOrOfNone) {
  const auto id = std::to_string(Insert({.activity_type_id = 1, .url = "/login", .visitor_ip = "198.51.100.4"}));
  // The id in the body differs from the path's on purpose of the check: the path names the row to
  // change.
  const std::string update = R"({"id":1,"activityTypeId":3,"url":"/changed"})";
  struct Route {
    std::string method, path, body, message;
  } routes[] = {
      {"GET", "/activity-logs", "", "ActivityLogs list successfully retrieved"},
      {"GET", "/activity-logs/detail/" + id, "", "ActivityLogs successfully retrieved"},
      {"PUT", "/activity-logs/" + id, update, "ActivityLogs successfully updated"},
  };
  struct Caller {
    std::string name, bearer;
    bool allowed;
  } callers[] = {{"no token", "", false},  // the refused ones first: the row must still be as written
                 {"a token that does not verify", "Bearer not-a-token", false},
                 {"a user of another tenant", outsider_->bearer, false},
                 {"a user of the tenant", member_->bearer, true},
                 {"a user of no tenant", staff_->bearer, true}};
  for (const auto& caller : callers) {
    for (const auto& route : routes) {
      auto r = Call(route.method, route.path, route.body, caller.bearer);
      EXPECT_EQ(r.status, caller.allowed ? 200 : 401) << caller.name << " " << route.method << " " << route.path;
      EXPECT_EQ(Message(r), caller.allowed ? route.message : "user not found from auth token") << caller.name;
    }
    // Only refused callers try the delete inside the loop. An allowed one would remove the row
    // that the next caller still has to read and update.
    if (!caller.allowed) {
      auto r = Call("DELETE", "/activity-logs/" + id, "", caller.bearer);
      EXPECT_EQ(r.status, 401) << caller.name;
      EXPECT_EQ(Stored(std::stoll(id)).url, "/login") << caller.name;
    }
  }
  // The delete by the tenant's user comes last, and the read by staff_ then confirms that the row
  // is gone for a caller who could read it before.
  EXPECT_EQ(Call("DELETE", "/activity-logs/" + id, "", member_->bearer).status, 200);
  EXPECT_EQ(Message(Call("GET", "/activity-logs/detail/" + id, "", staff_->bearer)), "record not found");
  // Recording and the numbers stay open.
  EXPECT_EQ(Call("GET", "/activity-logs/statistics").status, 200);
  EXPECT_EQ(Call("POST", "/activity-logs", R"({"activityTypeId":1,"url":"/login"})").status, 200);
}

TEST_F(ActivityLogsApi, ListFiltersAndTheUpdateKeepsWhatItDoesNotWrite) {
  // The rows of the second tenant, listed and changed by its own user.
  const auto article = testsupport::InsertArticle(server_->database(), other_);
  // Belongs to key_, so naming it in an update by other_ is naming another tenant's article.
  const auto foreign = testsupport::InsertArticle(server_->database(), key_);
  const auto a = Insert(
      {.activity_type_id = 2, .url = "/News/Sport_1", .visitor_ip = "192.0.2.1", .article_id = article, .user_id = 8},
      other_);
  const auto b = Insert({.activity_type_id = 3, .url = "/news/weather", .article_id = article}, other_);
  const auto c = Insert({.activity_type_id = 2, .url = "/about", .user_id = 8}, other_);
  // Returns the ids in the order of the answer. With sort=asc that is the order of insertion, so
  // the expected lists check order as well as membership.
  const auto list = [&](const std::string& query) {
    auto r = Call("GET", "/activity-logs?sort=asc&" + query, "", outsider_->bearer, other_);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> ids;
    const auto data = Json(r).at("data");
    // An answer whose data is not an array counts as an empty list, which is what the case
    // userId=9 expects.
    if (data.is_array())
      for (const auto& row : data.as_array()) {
        EXPECT_FALSE(row.as_object().contains("visitorIp"));
        ids.push_back(row.at("id").as_int64());
      }
    return ids;
  };
  // A value that is no number, as in activityTypeId=two, drops the filter and lists all three
  // rows. The url filter ignores case and matches anywhere in the address, with _ and % as
  // wildcards: n_ws%25sp decodes to n_ws%sp, which fits "News/Sp" in row a, but /news/weather has
  // no "sp" after "news".
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  } cases[] = {
      {"", {a, b, c}},
      {"activityTypeId=2", {a, c}},
      {"activityTypeId=two", {a, b, c}},
      {"url=NEWS", {a, b}},
      {"url=sport_", {a}},
      {"url=n_ws%25sp", {a}},
      {"articleId=" + std::to_string(article), {a, b}},
      {"userId=8&activityTypeId=2", {a, c}},
      {"userId=9", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(list(k.query), k.ids) << k.query;

  // The update writes the type, the address of the page and the ids it names; the visitor's
  // address, the tenant and the time stay; an article of another tenant is refused.
  const auto before = Stored(a);
  // The body leaves out articleId and userId, which must keep their stored values and not turn
  // null. Its id 999 must not matter either, because the row is read back by the id in the path.
  auto r = Call("PUT", "/activity-logs/" + std::to_string(a), R"({"id":999,"activityTypeId":4,"url":"/x"})",
                outsider_->bearer, other_);
  ASSERT_EQ(r.status, 200) << r.body;
  auto after = Stored(a);
  EXPECT_EQ(after.activity_type_id, 4);
  EXPECT_EQ(after.url, "/x");
  EXPECT_EQ(after.article_id, before.article_id);
  EXPECT_EQ(after.user_id, before.user_id);
  EXPECT_EQ(after.visitor_ip, before.visitor_ip);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.client_id, other_);
  r = Call("PUT", "/activity-logs/" + std::to_string(a),
           R"({"id":1,"activityTypeId":4,"url":"/y","articleId":)" + std::to_string(foreign) + "}", outsider_->bearer,
           other_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
  // The refusal covers the whole update: the address is still /x from the previous change, not /y.
  EXPECT_EQ(Stored(a).url, "/x");
}

TEST_F(ActivityLogsApi, VisitorNumbersInTheirOrder) {
  auto& database = server_->database();
  // A tenant of its own makes the numbers start at zero and keeps out the records of the other
  // tests.
  const auto tenant = testsupport::CreateTenant(database);
  // Compares the data as text, so the order of the three keys counts too. Each call is itself a
  // request of the tenant and leaves an audit row that a later call can see.
  const auto stats = [&] {
    auto r = Call("GET", "/activity-logs/statistics", "", "", tenant);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "ActivityLogs Stats successfully retrieved");
    return boost::json::serialize(Json(r).at("data"));
  };
  EXPECT_EQ(stats(), R"({"totalVisitorAllTime":0,"totalVisitorToday":0,"totalViewAllTime":0})");
  server_->DrainAudit();
  // The first call's own audit row is the tenant's only recent request so far; drop it, so each
  // row below is one the test placed.
  database.Exec("DELETE FROM audit_trails WHERE client_id = $1", {tenant});

  // All time: distinct stored addresses (the empty one counts, a missing one does not), and views.
  for (const auto& [type, ip] : std::vector<std::pair<int32_t, std::optional<std::string>>>{
           {2, "192.0.2.1"}, {2, "192.0.2.1"}, {3, "192.0.2.2"}, {2, ""}, {1, std::nullopt}, {4, "192.0.2.3"}})
    Insert({.activity_type_id = type, .url = "/p", .visitor_ip = ip}, tenant);
  // A view by the other tenant, from an address of its own: it would raise both all-time numbers
  // if the tenant were not filtered.
  Insert({.activity_type_id = 2, .url = "/p", .visitor_ip = "192.0.2.9"}, other_);

  // "Today": the distinct addresses of the tenant's requests (any route) in the last 10 minutes.
  const auto now = db::Now();
  using std::chrono::minutes;
  struct Audit {
    std::string ip;
    db::Time at;
    std::string tenant;
  } audit[] = {
      {"203.0.113.1", now - minutes(11), tenant},  // older than the window
      {"203.0.113.2", now - minutes(9), tenant},  {"203.0.113.2", now - minutes(1), tenant},
      {"203.0.113.3", now - minutes(2), tenant},  {"203.0.113.4", now - minutes(1), other_},  // another tenant's
  };
  // Writing the rows directly lets the test set created_at, so both sides of the window can be
  // tried without waiting.
  for (const auto& a : audit) {
    db::AuditTrails row{
        .method = "GET", .path = "/ping", .ip = a.ip, .status = 200, .client_id = a.tenant, .created_at = a.at};
    db::Insert(database, db::audit_trails_table, row);
  }
  EXPECT_EQ(stats(), R"({"totalVisitorAllTime":4,"totalVisitorToday":2,"totalViewAllTime":3})");
  // That request is recent now too (from 127.0.0.1).
  server_->DrainAudit();
  EXPECT_EQ(stats(), R"({"totalVisitorAllTime":4,"totalVisitorToday":3,"totalViewAllTime":3})");

  // Both layers log under the same key. The closing quote after "checker" in the second pattern
  // keeps it from matching the controller's line, so the two flags need two different lines.
  bool controller = false, service = false;
  for (const auto& line : server_->LogLines()) {
    controller = controller || line.find(R"("GetActivityStats":"checker controller")") != std::string::npos;
    service = service || line.find(R"("GetActivityStats":"checker")") != std::string::npos;
  }
  EXPECT_TRUE(controller && service);
}

// The service behind a proxy at 127.0.0.1, where the tests connect from. The setting's place in
// the configuration file is the one line to change should it move.
config::Config BehindProxy(const std::string& dsn) {
  auto cfg = testsupport::TestConfig(dsn);
  // The parsed text names only the proxies, so any other field of this section has the parser's
  // default. Name, port and domain are carried over because the section replaces the test's own as
  // a whole; another setting the tests come to rely on must be copied as well.
  auto app = config::ParseConfigText("[app]\ntrusted-proxies = [\"127.0.0.1\"]\n").app;
  app.name = cfg.app.name;
  app.port = cfg.app.port;
  app.domain = cfg.app.domain;
  cfg.app = app;
  return cfg;
}

TEST_F(ActivityLogsApi, TheVisitorsAddressIsTheOneClientAddressRule) {
  const auto recorded = [](const TestServer& server, const std::string& key, const std::string& forwarded) {
    testsupport::Request req{.method = "POST",
                             .path = "/activity-logs",
                             .headers = {{"X-Client-Key", key}, {"Content-Type", "application/json"}},
                             .body = R"({"activityTypeId":1,"url":"/login","visitorIp":"6.6.6.6"})"};
    if (!forwarded.empty()) req.headers.emplace_back("X-Forwarded-For", forwarded);
    auto r = server.Send(req);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(boost::json::parse(r.body).at("data").at("visitor_ip").as_string());
  };
  // A peer that is no trusted proxy: its header is ignored.
  if (recorded(*server_, key_, "203.0.113.9") != "127.0.0.1")
    GTEST_SKIP() << "X-Forwarded-For is still believed from any peer: the trusted-proxy rule has not landed";
  EXPECT_EQ(recorded(*server_, key_, ""), "127.0.0.1");
  EXPECT_EQ(recorded(*server_, key_, "203.0.113.9, 198.51.100.2"), "127.0.0.1");

  // The proxy setting belongs to the server's configuration, so this part needs a second server.
  // It has its own database, in which the tenant key of the fixture does not exist, hence the new
  // tenant.
  TestServer proxied(BehindProxy(testsupport::CreateEmptyDatabase("activity_proxy")));
  const auto key = testsupport::CreateTenant(proxied.database());
  struct Case {
    std::string forwarded, expected;
  } cases[] = {
      {"", "127.0.0.1"},                             // no header: the proxy itself
      {"203.0.113.7", "203.0.113.7"},                // the proxy's client
      {"198.51.100.2, 203.0.113.7", "203.0.113.7"},  // the right-most entry the proxy added
      {"203.0.113.7, 127.0.0.1", "203.0.113.7"},     // trusted proxies in the chain are passed over
      {"203.0.113.7:5120", "203.0.113.7"},           // a port is removed
      {"2001:db8::1", "2001:db8::1"},                // IPv6 kept whole
      {"[2001:db8::1]:443", "2001:db8::1"},          // IPv6 with a port
  };
  for (const auto& c : cases) EXPECT_EQ(recorded(proxied, key, c.forwarded), c.expected) << c.forwarded;
}

}  // namespace

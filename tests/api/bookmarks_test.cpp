// /bookmarks over real HTTP against PostgreSQL: the handlers' own status-200 answers for input
// errors, the acting user as owner of every read and change, toggling (also concurrently), the
// one bookmark per user and article, and the summary's most recent entries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/bookmarks.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;

namespace {

// One server and one database serve the whole suite, so rows left by earlier tests are still
// there. Each test therefore makes its own users and articles, and counts only rows that belong to
// them.
class Bookmarks : public ::testing::Test {
 protected:
  // Runs once, before the first test. It makes two tenants: key_ is the one most calls use, other_
  // supplies users and articles that must stay out of its reach.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("bookmarks")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
  }
  static void TearDownTestSuite() { delete server_; }

  // Creates a level of its own for each account, then the user on that level. The default tenant
  // is evaluated at each call, so it is the key made in SetUpTestSuite and not the empty string
  // the static starts with.
  static testsupport::Account Account(const std::string& tenant = key_) {
    db::UserLevels l{
        .name = "Level", .alias_name = Unique("lvl"), .level_number = 2, .client_id = tenant, .is_active = true};
    // The insert has to come first: it fills in l.id, which the account then refers to.
    db::Insert(server_->database(), db::user_levels_table, l);
    return testsupport::CreateAccount(*server_, tenant, l.id);
  }
  // Returns the new article's id. Title and active state can be chosen because tests check them;
  // the slug is the same for each article, so it cannot be used to tell them apart.
  static int32_t Article(const std::string& tenant = key_, const std::string& title = "Story", bool active = true) {
    db::Articles a{
        .title = title, .slug = "story", .description = "d", .html_description = "<p>d</p>", .type_id = 1, .tags = "t"};
    a.client_id = tenant;
    a.is_active = active;
    // Comes back as the article's thumbnailUrl in the list, where a test compares it.
    a.thumbnail_path = "articles/thumbnail/2026/1/x.png";
    db::Insert(server_->database(), db::articles_table, a);
    return a.id;
  }
  // Without a bearer the call acts as staff, so tests about ownership pass the user's token
  // explicitly. An empty bearer stands for a request without a token.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff(), const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Reads the first message only. A missing key or an empty list throws, which fails the test
  // instead of yielding an empty text.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }
  // Bookmarks an article as a setup step and returns the bookmark's id. It uses EXPECT because the
  // ASSERT macros return without a value and so cannot be used in a function that returns one.
  static int64_t Save(int32_t article, const std::string& bearer) {
    auto r = Call("POST", "/bookmarks", R"({"articleId":)" + std::to_string(article) + "}", bearer);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }
  // Counts in the table itself instead of asking the API, so a wrong answer from a handler cannot
  // hide a wrong row.
  static int64_t Rows(int64_t user_id, int32_t article) {
    return db::Count(
        server_->database(), db::bookmarks_table,
        db::Where<db::Bookmarks>{}.Eq(&db::Bookmarks::user_id, user_id).Eq(&db::Bookmarks::article_id, article));
  }

  static TestServer* server_;
  static std::string key_, other_;
};
// Static members need a definition outside the class. The real values are set in SetUpTestSuite,
// before any test runs.
TestServer* Bookmarks::server_ = nullptr;
std::string Bookmarks::key_, Bookmarks::other_;

TEST_F(Bookmarks, InputErrorsAnswerStatus200WithTheirOwnMessages) {
  const auto user = Account();
  struct Case {
    std::string method, path, body, content_type, message;
    boost::json::value data;  // null: no data key
  };
  // A negative number, a string in place of a number and a content type other than JSON all fail
  // as an unreadable body. An articleId of 0 and a missing one get past that step and fail
  // validation instead, which is the only error here that carries data.
  const std::vector<Case> cases{
      {"GET", "/bookmarks/abc", "", "", "Invalid bookmark ID", nullptr},
      {"GET", "/bookmarks/-1", "", "", "Invalid bookmark ID", nullptr},
      {"DELETE", "/bookmarks/abc", "", "", "Invalid bookmark ID", nullptr},
      {"POST", "/bookmarks/toggle/x", "", "", "Invalid article ID", nullptr},
      {"POST", "/bookmarks", "{not json", "application/json", "Invalid request body", nullptr},
      {"POST", "/bookmarks", R"({"articleId":-1})", "application/json", "Invalid request body", nullptr},
      {"POST", "/bookmarks", R"({"articleId":"7"})", "application/json", "Invalid request body", nullptr},
      {"POST", "/bookmarks", R"({"articleId":1})", "text/plain", "Invalid request body", nullptr},
      {"POST", "/bookmarks", R"({"articleId":0})", "application/json", "Validation error", boost::json::array{{}}},
      {"POST", "/bookmarks", R"({})", "application/json", "Validation error", boost::json::array{{}}},
  };
  for (const auto& c : cases) {
    // Built by hand because Call has no parameter for the content type, which some of these cases
    // depend on.
    testsupport::Request req{.method = c.method, .path = c.path, .body = c.body};
    req.headers = {{"X-Client-Key", key_}, {"Authorization", user.bearer}};
    if (!c.content_type.empty()) req.headers.push_back({"Content-Type", c.content_type});
    auto r = server_->Send(req);
    const auto where = c.method + " " + c.path + " " + c.body;
    EXPECT_EQ(r.status, 200) << where << ": " << r.body;
    const auto body = Json(r);
    // The HTTP status is 200 even for an error, so the success flag and the message are what tell
    // a client that the request failed.
    EXPECT_FALSE(body.at("success").as_bool()) << where;
    EXPECT_EQ(body.at("code").as_int64(), 200) << where;
    EXPECT_EQ(body.at("messages"), boost::json::array{boost::json::value(c.message)}) << where;
    // A null in the table means the key must be absent, which is not the same as a key holding
    // null.
    if (c.data.is_null())
      EXPECT_FALSE(body.as_object().contains("data")) << where;
    else
      EXPECT_EQ(body.at("data"), c.data) << where;
  }
}

TEST_F(Bookmarks, EveryUserOperationNeedsTheActingUser) {
  const auto article = std::to_string(Article());
  // Creation is missing from this list because it needs a body; it is tried separately for each
  // caller below.
  const std::vector<std::pair<std::string, std::string>> routes{
      {"GET", "/bookmarks"},   {"GET", "/bookmarks/user"}, {"GET", "/bookmarks/summary"},
      {"GET", "/bookmarks/1"}, {"DELETE", "/bookmarks/1"}, {"POST", "/bookmarks/toggle/" + article}};
  // Nobody: no token, a deactivated user's token, a token of another tenant's user.
  const auto inactive = Account();
  // The user is switched off after the token was issued, so the token itself is in order and only
  // the user's state can cause the refusal.
  server_->database().Exec("UPDATE users SET is_active = false WHERE id = $1", {std::to_string(inactive.id)});
  // The last user is active and has a valid token, but belongs to other_, while Call sends the key
  // of key_.
  const std::vector<std::pair<std::string, std::string>> nobody{
      {"no token", ""}, {"a deactivated user", inactive.bearer}, {"another tenant's user", Account(other_).bearer}};
  // None of them is a usable token for the tenant: refused before the handler runs.
  for (const auto& [who, bearer] : nobody) {
    for (const auto& [method, path] : routes) {
      auto r = Call(method, path, "", bearer);
      EXPECT_EQ(r.status, 401) << who << ": " << method << " " << path << ": " << r.body;
      EXPECT_EQ(Message(r), "user not found from auth token") << who << ": " << method << " " << path;
    }
    auto create = Call("POST", "/bookmarks", R"({"articleId":)" + article + "}", bearer);
    EXPECT_EQ(create.status, 401) << who;
    EXPECT_EQ(Message(create), "user not found from auth token") << who;
  }
  // Each of the three callers tried both the toggle and the creation on this article, and none of
  // those six requests may have left a row.
  EXPECT_EQ(db::Count(server_->database(), db::bookmarks_table,
                      db::Where<db::Bookmarks>{}.Eq(&db::Bookmarks::article_id, std::stoi(article))),
            0);
}

TEST_F(Bookmarks, CreateOncePerArticleOfTheTenant) {
  const auto user = Account();
  const auto article = Article(key_, "Story", false);  // an inactive article can be bookmarked
  auto r = Call("POST", "/bookmarks", R"({"articleId":)" + std::to_string(article) + "}", user.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Successfully created bookmark");
  const auto body = Json(r);
  const auto& data = body.at("data").as_object();
  EXPECT_EQ(data.at("user_id").as_int64(), user.id);
  EXPECT_EQ(data.at("article_id").as_int64(), article);
  EXPECT_EQ(data.at("client_id").as_string(), key_);
  EXPECT_TRUE(data.at("is_active").as_bool());
  EXPECT_EQ(data.at("article").at("id").as_int64(), 0);  // not loaded on creation

  struct Case {
    int32_t article;
    int status;
    std::string message;
  };
  // A second save is a conflict, 409. An article of the other tenant and an id that does not exist
  // get the same 500 and the same message, so the answer does not reveal that the foreign article
  // exists.
  for (const auto& c : std::vector<Case>{{article, 409, "article already bookmarked"},
                                         {Article(other_), 500, "article not found"},
                                         {2000000000, 500, "article not found"}}) {
    auto again = Call("POST", "/bookmarks", R"({"articleId":)" + std::to_string(c.article) + "}", user.bearer);
    EXPECT_EQ(again.status, c.status) << again.body;
    EXPECT_EQ(Message(again), c.message);
  }
  // The refused second save neither added a row nor removed the first one.
  EXPECT_EQ(Rows(user.id, article), 1);

  // The inactive article is still listed with its bookmark.
  auto list = Json(Call("GET", "/bookmarks?articleId=" + std::to_string(article), "", user.bearer));
  ASSERT_EQ(list.at("data").as_array().size(), 1u);
  EXPECT_FALSE(list.at("data").at(0).at("article").at("isActive").as_bool());
  EXPECT_EQ(list.at("data").at(0).at("article").at("thumbnailUrl").as_string(), "articles/thumbnail/2026/1/x.png");
}

TEST_F(Bookmarks, ConcurrentSavesLeaveOneBookmark) {
  const auto user = Account();
  const auto article = Article();
  // Answers other than a 200 or the expected 409 raise neither counter, so they show up as a sum
  // below ten.
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      auto r = Call("POST", "/bookmarks", R"({"articleId":)" + std::to_string(article) + "}", user.bearer);
      if (r.status == 200)
        ++created;
      else if (r.status == 409 && Message(r) == "article already bookmarked")
        ++refused;
    });
  for (auto& t : threads) t.join();
  // Exactly one of the ten may win. If each request only looked for an existing bookmark before
  // inserting, several could find none and all insert.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 9);
  EXPECT_EQ(Rows(user.id, article), 1);
}

TEST_F(Bookmarks, ReadsAndDeletesOnlyTheUsersOwn) {
  const auto owner = Account(), stranger = Account();
  const auto article = Article();
  const auto id = std::to_string(Save(article, owner.bearer));

  auto shown = Call("GET", "/bookmarks/" + id, "", owner.bearer);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(Message(shown), "Successfully retrieved bookmark");
  EXPECT_EQ(Json(shown).at("data").at("article").at("title").as_string(), "Story");
  EXPECT_EQ(Json(shown).at("data").at("userId").as_int64(), owner.id);

  // The bookmark exists, but to a stranger it looks the same as one that does not.
  auto peek = Call("GET", "/bookmarks/" + id, "", stranger.bearer);
  EXPECT_EQ(peek.status, 500);
  EXPECT_EQ(Message(peek), "record not found");
  // Another user's delete removes nothing and is answered as a row that user cannot see.
  auto stranger_delete = Call("DELETE", "/bookmarks/" + id, "", stranger.bearer);
  EXPECT_EQ(stranger_delete.status, 500);
  EXPECT_EQ(Message(stranger_delete), "record not found");
  // Checked in the table, because an error answer alone would not prove that the owner's row is
  // still there.
  EXPECT_EQ(Rows(owner.id, article), 1);
  // Lists never show another user's bookmarks, whatever the query says.
  auto list = Json(Call("GET", "/bookmarks/user?userId=" + std::to_string(owner.id), "", stranger.bearer));
  EXPECT_TRUE(list.at("data").is_null());
  EXPECT_EQ(list.at("meta").at("page").as_int64(), 1);

  auto owner_delete = Call("DELETE", "/bookmarks/" + id, "", owner.bearer);
  EXPECT_EQ(Message(owner_delete), "Successfully deleted bookmark");
  EXPECT_EQ(Rows(owner.id, article), 0);
  // Deleting an id that does not exist is answered as a success, unlike the stranger's attempt on
  // an existing row. The id is above 2147483647, so it also shows that bookmark ids wider than 32
  // bits are accepted.
  EXPECT_EQ(Message(Call("DELETE", "/bookmarks/99999999999", "", owner.bearer)), "Successfully deleted bookmark");
}

TEST_F(Bookmarks, ToggleAddsThenRemoves) {
  const auto user = Account();
  const auto article = Article();
  const auto path = "/bookmarks/toggle/" + std::to_string(article);
  // The third step adds the bookmark again, which shows that a removal leaves nothing behind that
  // would block a later one.
  for (const auto& [on, message] : std::vector<std::pair<bool, std::string>>{
           {true, "Bookmark added"}, {false, "Bookmark removed"}, {true, "Bookmark added"}}) {
    auto r = Call("POST", path, "", user.bearer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), message);
    // The whole object is compared, so an extra or missing field fails as well.
    EXPECT_EQ(Json(r).at("data"), (boost::json::object{{"isBookmarked", on}, {"articleId", article}}));
    EXPECT_EQ(Rows(user.id, article), on ? 1 : 0);
  }
  // Toggling is bound to the tenant in the same way as creation: the other tenant's article is not
  // found.
  auto foreign = Call("POST", "/bookmarks/toggle/" + std::to_string(Article(other_)), "", user.bearer);
  EXPECT_EQ(Message(foreign), "article not found");
}

TEST_F(Bookmarks, ConcurrentTogglesEachFlipOnce) {
  const auto user = Account();
  const auto article = Article();
  const auto path = "/bookmarks/toggle/" + std::to_string(article);
  std::atomic<int> added{0}, removed{0}, failed{0};
  std::vector<std::thread> threads;
  // The number of toggles is even and the bookmark starts out absent. If each one sees the result
  // of the one before, they alternate between adding and removing: 10 of each, and no row at the
  // end.
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&] {
      auto r = Call("POST", path, "", user.bearer);
      if (r.status != 200)
        ++failed;
      else if (Json(r).at("data").at("isBookmarked").as_bool())
        ++added;
      else
        ++removed;
    });
  for (auto& t : threads) t.join();
  // Toggles that collide must wait for each other rather than fail, so not a single error is
  // accepted.
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(added.load(), 10);
  EXPECT_EQ(removed.load(), 10);
  EXPECT_EQ(Rows(user.id, article), 0);
}

TEST_F(Bookmarks, SummaryCountsAndShowsTheFiveMostRecent) {
  const auto empty = Account();
  auto none = Call("GET", "/bookmarks/summary", "", empty.bearer);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(Message(none), "Successfully retrieved bookmark summary");
  // Without bookmarks the recent list is null, not an empty array, while the total is still
  // present as 0.
  EXPECT_EQ(Json(none).at("data"), (boost::json::object{{"totalBookmarks", 0}, {"recentBookmarks", nullptr}}));

  const auto user = Account();
  std::vector<int32_t> articles;
  // The articles are saved one after another, so their position in the vector is also the order in
  // which they were bookmarked.
  for (int i = 0; i < 7; ++i) {
    articles.push_back(Article(key_, "Story " + std::to_string(i)));
    Save(articles.back(), user.bearer);
  }
  // Another user's bookmark counts for nobody else.
  Save(articles[0], Account().bearer);
  auto r = Json(Call("GET", "/bookmarks/summary", "", user.bearer));
  EXPECT_EQ(r.at("data").at("totalBookmarks").as_int64(), 7);
  std::vector<int64_t> recent;
  for (const auto& b : r.at("data").at("recentBookmarks").as_array()) recent.push_back(b.at("articleId").as_int64());
  // Newest first and cut off after five: of the seven saved, articles[1] and articles[0] are the
  // oldest and drop out.
  EXPECT_EQ(recent, (std::vector<int64_t>{articles[6], articles[5], articles[4], articles[3], articles[2]}));

  // The list pages the same bookmarks; the articleId filter narrows them, a non-number is ignored.
  struct Case {
    std::string query;
    size_t rows;
    int64_t count;
  };
  // The count covers all matching rows, not just the page. With a limit of 3, page 3 starts after
  // 6 rows and holds the one that remains of 7. A page past the end has no rows but still reports
  // 7, while the article filter lowers the count to 1.
  for (const auto& c : std::vector<Case>{{"limit=3&page=3", 1, 7},
                                         {"articleId=" + std::to_string(articles[2]), 1, 1},
                                         {"articleId=x", 7, 7},
                                         {"page=9", 0, 7}}) {
    auto list = Json(Call("GET", "/bookmarks?" + c.query, "", user.bearer));
    // A page without rows comes back as null, on which as_array would throw, so it is taken as
    // zero rows first.
    EXPECT_EQ(list.at("data").is_null() ? 0 : list.at("data").as_array().size(), c.rows) << c.query;
    EXPECT_EQ(list.at("meta").at("count").as_int64(), c.count) << c.query;
  }
  // The two list routes are told apart by their messages.
  EXPECT_EQ(Message(Call("GET", "/bookmarks", "", user.bearer)), "Successfully retrieved bookmarks");
  EXPECT_EQ(Message(Call("GET", "/bookmarks/user", "", user.bearer)), "Successfully retrieved user bookmarks");
}

}  // namespace

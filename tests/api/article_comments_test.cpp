// /article-comments over real HTTP against PostgreSQL: create with its author, the review's
// public flag, edit and soft delete, the list's filters with the authors' names, tenant limits
// and a stable order across pages.
#include <gtest/gtest.h>

#include <set>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_comments.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;

namespace {

// Exercises the comment routes of a running server, from creation through review, edit and delete
// to the filtered list. One server and two tenants with an author each are shared by the tests; a
// test usually makes its own article, and list queries name that article to keep out other tests'
// comments. Articles and levels are inserted straight into the database, while comments mostly go
// through the API, where the bearer token decides the author. Show and ListIds read back with the
// first tenant's key, so refused calls under the other tenant can be checked for having changed
// nothing.
class ArticleComments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("article_comments")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    // Account() uses the running server and the tenant key, so both must exist before this.
    author_ = Account(key_);
    other_author_ = Account(other_);
  }
  static void TearDownTestSuite() { delete server_; }

  // The level goes in first because the account refers to its id. This function hides the type of
  // the same name inside the class, hence the testsupport:: prefix wherever the type is meant.
  static testsupport::Account Account(const std::string& tenant) {
    db::UserLevels l{
        .name = "Level", .alias_name = Unique("lvl"), .level_number = 2, .client_id = tenant, .is_active = true};
    db::Insert(server_->database(), db::user_levels_table, l);
    return testsupport::CreateAccount(*server_, tenant, l.id);
  }
  static int32_t Article(const std::string& tenant) {
    db::Articles a{.title = "Story",
                   .slug = "story",
                   .description = "d",
                   .html_description = "<p>d</p>",
                   .type_id = 1,
                   .tags = "t"};
    a.client_id = tenant;
    db::Insert(server_->database(), db::articles_table, a);
    return a.id;
  }
  // The default caller is staff, whereas Comment() defaults to the author's bearer. A test that
  // creates through Call directly must pass a user's bearer to have that user recorded as author.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff(), const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }
  // Creates a comment as `bearer`; returns its id.
  static int64_t Comment(int32_t article, const std::string& message, const std::string& extra = "",
                         const std::string& bearer = author_.bearer, const std::string& key = key_) {
    // extra is pasted in before the closing brace and must start with a comma, as in
    // ,"parentId":5. The message is not escaped, so it must not contain quotes or backslashes.
    auto r =
        Call("POST", "/article-comments",
             R"({"message":")" + message + R"(","articleId":)" + std::to_string(article) + extra + "}", bearer, key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }
  static boost::json::object Show(int64_t id) {
    auto r = Call("GET", "/article-comments/" + std::to_string(id));
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").as_object();
  }
  // Keeps the order of the answer, so callers can check sorting as well as content. A null data
  // field, which is how an empty page arrives, gives an empty vector.
  static std::vector<int64_t> ListIds(const std::string& query) {
    auto r = Call("GET", "/article-comments?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> ids;
    // The parsed body needs a name of its own, because rows points into it during the loop.
    const auto body = Json(r);
    if (auto* rows = body.at("data").if_array())
      for (const auto& row : *rows) ids.push_back(row.at("id").as_int64());
    return ids;
  }

  static TestServer* server_;
  static std::string key_, other_;
  static testsupport::Account author_, other_author_;
};
TestServer* ArticleComments::server_ = nullptr;
std::string ArticleComments::key_, ArticleComments::other_;
testsupport::Account ArticleComments::author_, ArticleComments::other_author_;

TEST_F(ArticleComments, CreateStoresTheActingAuthorAndStartsPrivate) {
  const auto article = Article(key_);
  const auto parent = Comment(article, "Parent");
  auto r = Call("POST", "/article-comments",
                R"({"message":"First!","articleId":)" + std::to_string(article) + R"(,"parentId":)" +
                    std::to_string(parent) + R"(,"isPublic":true})",
                author_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleComments successfully created");
  // Kept as a local because data below is a reference into it.
  const auto body = Json(r);
  const auto& data = body.at("data").as_object();
  EXPECT_EQ(data.at("comment_from").as_int64(), author_.id);
  EXPECT_EQ(data.at("parent_id").as_int64(), parent);
  // The request asked for isPublic true; a new comment starts private with status 0 regardless,
  // and a review is what makes it public.
  EXPECT_FALSE(data.at("is_public").as_bool());
  EXPECT_EQ(data.at("status_id").as_int64(), 0);
  EXPECT_TRUE(data.at("is_active").as_bool());
  EXPECT_EQ(data.at("client_id").as_string(), key_);
  EXPECT_TRUE(data.at("approved_at").is_null());
  // The article is not read on creation.
  EXPECT_EQ(data.at("article").at("id").as_int64(), 0);
  EXPECT_EQ(data.at("article").at("title").as_string(), "");

  const auto shown = Show(data.at("id").as_int64());
  EXPECT_EQ(shown.at("commentFromId").as_int64(), author_.id);
  EXPECT_EQ(shown.at("commentFromName").as_string(), "Account " + author_.username);
  EXPECT_EQ(shown.at("parentId").as_int64(), parent);
}

TEST_F(ArticleComments, CreateRefusals) {
  const auto article = Article(key_);
  // The count over the whole table is compared again after the loop, so a row stored by one of the
  // refused requests would show.
  const auto before = db::Count(server_->database(), db::article_comments_table);
  struct Case {
    std::string name, body, bearer;
    int status;
    // An empty message means the text is not compared for that case, only the status and the
    // success flag.
    std::string message;
  };
  // The id 2000000000 still fits a 32-bit integer, whose largest value is 2147483647, so that case
  // tests a missing article and not an unreadable number.
  const std::vector<Case> cases{
      {"no bearer", R"({"message":"m","articleId":)" + std::to_string(article) + "}", "", 401,
       "user not found from auth token"},
      {"unknown article", R"({"message":"m","articleId":2000000000})", author_.bearer, 500, ""},
      {"no message", R"({"articleId":)" + std::to_string(article) + "}", author_.bearer, 422, ""},
      {"article 0", R"({"message":"m","articleId":0})", author_.bearer, 422, ""},
  };
  for (const auto& c : cases) {
    auto r = Call("POST", "/article-comments", c.body, c.bearer);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(Json(r).at("success").as_bool()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message) << c.name;
    }
  }
  EXPECT_EQ(db::Count(server_->database(), db::article_comments_table), before);
}

// Of the statuses tried, 1 and 2 make the comment public, 3 and -4 make it private. They
// alternate, so each review has to switch the flag and a value left over from the one before would
// fail.
TEST_F(ArticleComments, ReviewSetsStatusAndPublicFlag) {
  const auto id = Comment(Article(key_), "review me");
  struct Case {
    int status_id;
    bool is_public;
  };
  for (const auto& c : std::vector<Case>{{1, true}, {3, false}, {2, true}, {-4, false}}) {
    auto r = Call("POST", "/article-comments/approval",
                  R"({"id":)" + std::to_string(id) + R"(,"statusId":)" + std::to_string(c.status_id) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "ArticleComments successfully reviewed");
    const auto shown = Show(id);
    EXPECT_EQ(shown.at("statusId").as_int64(), c.status_id);
    EXPECT_EQ(shown.at("isPublic").as_bool(), c.is_public) << c.status_id;
    EXPECT_EQ(shown.at("message").as_string(), "review me");
  }
  auto row = db::Get(server_->database(), db::article_comments_table, db::Where<db::ArticleComments>{}.Id(id));
  // Read after the last review, whose status -4 is a private one: the time is present for that
  // outcome too.
  EXPECT_TRUE(row.approved_at.has_value());

  // Status 0 is what a new comment starts with, and it is not accepted as the result of a review.
  auto zero = Call("POST", "/article-comments/approval", R"({"id":)" + std::to_string(id) + R"(,"statusId":0})");
  EXPECT_EQ(zero.status, 422) << zero.body;
  // Another tenant's comment cannot be reviewed.
  auto foreign = Call("POST", "/article-comments/approval", R"({"id":)" + std::to_string(id) + R"(,"statusId":1})",
                      server_->Staff(), other_);
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(Message(foreign), "access denied to this resource");
  // Still -4 from the last pass of the loop, so neither the refused 0 nor the other tenant's 1 was
  // written.
  EXPECT_EQ(Show(id).at("statusId").as_int64(), -4);
}

TEST_F(ArticleComments, EditChangesTextArticleAndParentOnly) {
  const auto first = Article(key_), second = Article(key_);
  const auto parent = Comment(first, "parent");
  const auto id = Comment(first, "draft", R"(,"parentId":)" + std::to_string(parent));
  // Reviewed before the edit so that status and public flag hold values an edit could lose; on a
  // fresh comment the defaults would hide that.
  Call("POST", "/article-comments/approval", R"({"id":)" + std::to_string(id) + R"(,"statusId":1})");

  // The id 999 in the body is ignored in favour of the one in the path.
  auto r = Call("PUT", "/article-comments/" + std::to_string(id),
                R"({"id":999,"message":"edited","articleId":)" + std::to_string(second) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleComments successfully updated");
  const auto shown = Show(id);
  EXPECT_EQ(shown.at("message").as_string(), "edited");
  EXPECT_EQ(shown.at("articleId").as_int64(), second);
  EXPECT_TRUE(shown.at("parentId").is_null());  // left out of the body: the link is cleared
  EXPECT_EQ(shown.at("statusId").as_int64(), 1);
  EXPECT_TRUE(shown.at("isPublic").as_bool());
  EXPECT_EQ(shown.at("commentFromId").as_int64(), author_.id);

  // The article sent here belongs to the calling tenant, so the refusal is due to the comment's
  // tenant and not to an unknown article.
  auto foreign = Call("PUT", "/article-comments/" + std::to_string(id),
                      R"({"id":1,"message":"hijack","articleId":)" + std::to_string(Article(other_)) + "}",
                      server_->Staff(), other_);
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(Message(foreign), "access denied to this resource");
  EXPECT_EQ(Show(id).at("message").as_string(), "edited");
}

TEST_F(ArticleComments, DeleteHidesFromTheListButNotFromShow) {
  const auto article = Article(key_);
  const auto id = Comment(article, "bye");
  const auto query = "articleId=" + std::to_string(article);
  EXPECT_EQ(ListIds(query), std::vector<int64_t>{id});
  // Runs twice because deleting an already inactive comment must succeed with the same message.
  for (int i = 0; i < 2; ++i) {
    auto r = Call("DELETE", "/article-comments/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "ArticleComments successfully deleted");
  }
  EXPECT_TRUE(ListIds(query).empty());
  EXPECT_FALSE(Show(id).at("isActive").as_bool());

  auto missing = Call("DELETE", "/article-comments/2000000000");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(Message(missing), "record not found");
  auto foreign = Call("DELETE", "/article-comments/" + std::to_string(id), "", server_->Staff(), other_);
  // Delete answers a foreign comment like a missing one, while review and edit answer "access
  // denied to this resource".
  EXPECT_EQ(Message(foreign), "record not found");
}

TEST_F(ArticleComments, ListFiltersAndAuthorNames) {
  const auto article = Article(key_);
  const auto a = std::to_string(article);
  const auto hello = Comment(article, "Hello World");
  const auto reply = Comment(article, "a reply", R"(,"parentId":)" + std::to_string(hello));
  const auto percent = Comment(article, "100% sure");
  // Status 2 makes the reply public, the only such row of the four, which the isPublic cases below
  // depend on.
  Call("POST", "/article-comments/approval", R"({"id":)" + std::to_string(reply) + R"(,"statusId":2})");
  // A comment whose author is no user of the tenant: written directly with another tenant's user.
  db::ArticleComments stray{.message = "stray",
                            .article_id = article,
                            .comment_from = int32_t(other_author_.id),
                            .client_id = key_,
                            .is_active = true};
  // The insert has to come before the table of cases, which reads stray.id. As the last row
  // written, it leads the newest-first lists.
  db::Insert(server_->database(), db::article_comments_table, stray);

  struct Case {
    std::string query;
    std::vector<int64_t> ids;  // in answer order (newest first)
  };
  // Values that cannot be read, such as isPublic=maybe or commentFrom=x, drop the filter and give
  // all four rows instead of an error, while isPublic=0 counts as false. The message filter
  // ignores case, so hELLo finds "Hello World".
  const std::vector<Case> cases{
      {"articleId=" + a, {stray.id, percent, reply, hello}},
      {"articleId=" + a + "&message=hELLo", {hello}},
      {"articleId=" + a + "&message=%25", {stray.id, percent, reply, hello}},  // % is a wildcard
      {"articleId=" + a + "&parentId=" + std::to_string(hello), {reply}},
      {"articleId=" + a + "&isPublic=true", {reply}},
      {"articleId=" + a + "&isPublic=0", {stray.id, percent, hello}},
      {"articleId=" + a + "&isPublic=maybe", {stray.id, percent, reply, hello}},
      {"articleId=" + a + "&commentFrom=" + std::to_string(author_.id), {percent, reply, hello}},
      {"articleId=" + a + "&commentFrom=x", {stray.id, percent, reply, hello}},
      {"articleId=" + a + "&sort=asc", {hello, reply, percent, stray.id}},
  };
  for (const auto& c : cases) EXPECT_EQ(ListIds(c.query), c.ids) << c.query;

  auto r = Call("GET", "/article-comments?articleId=" + a);
  const auto body = Json(r);
  const auto& rows = body.at("data").as_array();
  EXPECT_EQ(body.at("meta").at("count").as_int64(), 4);
  for (const auto& row : rows) {
    // The stray comment stays in the list with an empty name: an author outside the tenant neither
    // removes the row nor reveals the other tenant's user.
    const std::string expected = row.at("id").as_int64() == stray.id ? "" : "Account " + author_.username;
    EXPECT_EQ(row.at("commentFromName").as_string(), expected) << row;
  }
  // An empty page is null.
  EXPECT_TRUE(Json(Call("GET", "/article-comments?articleId=" + a + "&page=9")).at("data").is_null());
  // Another tenant sees none of them.
  EXPECT_TRUE(Json(Call("GET", "/article-comments?articleId=" + a, "", server_->Staff(), other_)).at("data").is_null());
}

// Sorting by a column on which all rows are equal leaves their order open unless a further key
// settles it. Without one, two page requests could order the ties differently and show a row twice
// or not at all.
TEST_F(ArticleComments, PagesByATiedColumnNeitherRepeatNorSkip) {
  const auto article = Article(key_);
  // Rows written by one statement share their created_at.
  std::vector<db::ArticleComments> rows;
  for (int i = 0; i < 7; ++i)
    rows.push_back(
        {.message = "tie " + std::to_string(i), .article_id = article, .client_id = key_, .is_active = true});
  // The ids read from rows further down are those filled in by this call.
  db::InsertMany(server_->database(), db::article_comments_table, rows);
  for (const std::string sort : {"asc", "desc"}) {
    // A multiset keeps duplicates, so a row that appears on two pages makes the comparison fail; a
    // plain set would hide it.
    std::multiset<int64_t> seen;
    // Seven rows at two a page make pages of 2, 2, 2 and 1, so four requests cover them.
    for (int page = 1; page <= 4; ++page)
      for (auto id : ListIds("articleId=" + std::to_string(article) + "&sortBy=created_at&limit=2&sort=" + sort +
                             "&page=" + std::to_string(page)))
        seen.insert(id);
    std::multiset<int64_t> all;
    for (const auto& r : rows) all.insert(r.id);
    EXPECT_EQ(seen, all) << sort;
  }
}

}  // namespace

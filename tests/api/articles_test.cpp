// /articles over real HTTP: creation with its approval rows and category links, the answers,
// updates, banner and schedule writes, the publication job (also with two service processes on
// one database) and the counters under concurrent visits.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/modules.hpp"
#include "clients/identity_client.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

// Names must differ within a run and between runs. The process id separates runs and the atomic
// counter separates calls, even from several threads. The "a" between them keeps the numbers
// apart: process 12 with counter 34 gives "12a34" and process 123 with counter 4 gives "123a4",
// where plain joining would give "1234" for both.
std::string Unique(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(::getpid()) + "a" + std::to_string(n++);
}

// Fixture whose server, database, tenants, users and workflow are built once and shared by all its
// tests. Rows left by one test are still there for the next, so tests select by their own id or
// tag, or compare counts taken before and after, instead of expecting empty tables.
class Articles : public ::testing::Test {
 protected:
  // The order matters: the helpers write into server_'s database under key_, so both must be set
  // before the first Level call, and the level ids must exist before the users that refer to them.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("articles");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    auto& db = server_->database();
    key_ = testsupport::CreateTenant(db);
    other_ = testsupport::CreateTenant(db);
    // Levels 1 and 2 have approval off and level 3 has it on. The numbers show up in the answers:
    // an article created by level 3 expects need_approval_from 2, and one created by level 1
    // expects 0.
    top_level_ = Level(1, false);
    approving_level_ = Level(3, true);
    free_level_ = Level(2, false);
    editor_ = User(approving_level_);
    writer_ = User(free_level_);
    chief_ = User(top_level_);

    db::ApprovalWorkflows wf;
    wf.name = "Default";
    wf.is_default = true;
    wf.is_active = true;
    wf.client_id = key_;
    // Insert fills in wf.id, which the step below and workflow_ both use, so the workflow has to
    // be stored before its step.
    db::Insert(db, db::approval_workflows_table, wf);
    workflow_ = wf.id;
    db::ApprovalWorkflowSteps step;
    step.workflow_id = wf.id;
    step.step_order = 1;
    step.step_name = "Review";
    // The only step asks for the level of writer_. That is why the list tests read with the
    // writer's token when they look for articles still waiting on this step.
    step.required_user_level_id = int32_t(free_level_);
    step.client_id = key_;
    db::Insert(db, db::approval_workflow_steps_table, step);

    news_ = Category("News", key_);
    sport_ = Category("Sport", key_);
    // Belongs to the second tenant, so that naming it in a request under key_ can be tested as a
    // refusal.
    foreign_ = Category("Theirs", other_);
  }
  static void TearDownTestSuite() { delete server_; }

  // Adds a level to the main tenant and returns its id. Only the alias is made unique; the name
  // repeats when a number is used twice.
  static int64_t Level(int number, bool approval) {
    db::UserLevels l;
    l.name = "Level " + std::to_string(number);
    l.alias_name = Unique("level");
    l.level_number = number;
    l.is_approval_active = approval;
    l.client_id = key_;
    l.is_active = true;
    db::Insert(server_->database(), db::user_levels_table, l);
    return l.id;
  }
  // What tests need of a user: the row id for SQL checks, the full name expected in createdByName,
  // and bearer, which already carries the "Bearer " prefix and can be passed to Call as the whole
  // Authorization value.
  struct Account {
    int64_t id;
    std::string fullname, bearer;
  };
  // A user of the tenant with an identity account, and a bearer token naming it.
  static Account User(int64_t level) {
    // One generated name serves as the username in the table, the login name at Keycloak and the
    // base of the address, so the account and the row stay paired.
    auto name = Unique("writer");
    clients::KeycloakConfig keycloak(server_->cfg());
    db::Users u;
    u.username = name;
    u.email = name + "@example.test";
    u.fullname = "Full " + name;
    u.user_level_id = int32_t(level);
    // The id returned by Keycloak is stored in the row, which links the token's account to this
    // user. The password given here has to match the one used for Login below.
    u.keycloak_id = keycloak.CreateUser(u.fullname, u.email, name, "Secret-1");
    u.client_id = key_;
    u.is_active = true;
    db::Insert(server_->database(), db::users_table, u);
    return {u.id, u.fullname, "Bearer " + keycloak.Login(name, "Secret-1").access_token};
  }
  // Takes the tenant as a parameter, unlike Level and User, because the tests also need a category
  // outside the main tenant. The slug is unique so that a filter by slug finds one category even
  // when titles repeat.
  static int64_t Category(const std::string& title, const std::string& tenant) {
    db::ArticleCategories c;
    c.title = title;
    c.description = title;
    c.slug = Unique("slug");
    c.client_id = tenant;
    c.is_active = true;
    db::Insert(server_->database(), db::article_categories_table, c);
    return c.id;
  }

  // Sends one request. An empty body, token or key leaves its header out, so passing "" as the
  // token makes an anonymous call. The defaults are evaluated at each call, not at definition, so
  // they see the values set by SetUpTestSuite.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& token = server_->Staff(), const std::string& key = key_) {
    Request r{.method = method, .path = path, .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    if (!token.empty()) r.headers.push_back({"Authorization", token});
    return server_->Send(r);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Reads the first entry of "messages". The checked at() throws when the answer has another
  // shape, which fails the test instead of comparing with garbage.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  // The category ids go in as one quoted, comma-separated string, as in "4,5". Extra keys are
  // pasted before the closing brace and must therefore start with a comma, for example
  // ,"isDraft":true.
  static std::string Body(const std::string& categories, const std::string& extra = "") {
    return R"({"title":"A title","slug":"a-title","description":"Plain","htmlDescription":"<p>Html</p>","categoryIds":")" +
           categories + R"(","typeId":1,"tags":"one,two")" + extra + "}";
  }
  // Creates an article as the editor (approval active); returns the create answer's record.
  static boost::json::object Create(const std::string& extra = "", const std::string& token = editor_.bearer) {
    // EXPECT is used because the fatal ASSERT macros only compile in functions returning void.
    // After a refused creation the at("data") below is still reached, and the printed body shows
    // the cause.
    auto r = Call("POST", "/articles", Body(std::to_string(news_), extra), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").as_object();
  }
  // Turns the id into text, since the callers paste it into paths, SQL and JSON.
  static std::string Id(const boost::json::object& row) { return std::to_string(row.at("id").as_int64()); }

  // One value of the first row of a query of the test's own.
  static std::string Scalar(const std::string& sql) {
    // No row and a NULL value both come back as "". Tests that expect an empty string, such as
    // those on workflow_id, rely on this to mean NULL.
    auto r = server_->database().Exec(sql);
    return r.empty() || r[0][0].is_null() ? "" : r[0][0].c_str();
  }
  // The condition is pasted into the SQL as it stands, so text values in it need their own quotes.
  // Without a condition the whole table is counted, over all tenants.
  static int64_t Count(const std::string& table, const std::string& where = "true") {
    return std::stoll(Scalar("SELECT count(*) FROM " + table + " WHERE " + where));
  }
  // Writes the column directly, past the scheduling route and its format check, so a test can
  // store text that the route would refuse, such as "soon".
  static void Schedule(const std::string& id, const std::string& text) {
    server_->database().Exec("UPDATE articles SET publish_schedule = $1 WHERE id = $2", {text, id});
  }
  // The service object inside the running server. Calling it directly lets a test run the
  // publication job or count a visit at a chosen moment, without a route or a timer.
  static articles::ArticlesService& Service() { return server_->modules().articles(); }

  // Set once in SetUpTestSuite. key_ is the tenant the tests act in by default, and other_ is the
  // one used to prove that access across tenants is refused.
  static std::string dsn_, key_, other_;
  static TestServer* server_;
  static int64_t top_level_, approving_level_, free_level_, workflow_, news_, sport_, foreign_;
  static Account editor_, writer_, chief_;
};
// Static data members need a definition outside the class. They stay empty, null or zero until
// SetUpTestSuite assigns them.
std::string Articles::dsn_, Articles::key_, Articles::other_;
TestServer* Articles::server_ = nullptr;
int64_t Articles::top_level_, Articles::approving_level_, Articles::free_level_, Articles::workflow_, Articles::news_,
    Articles::sport_, Articles::foreign_;
Articles::Account Articles::editor_, Articles::writer_, Articles::chief_;

TEST_F(Articles, CreateByALevelThatNeedsApprovalEntersTheDefaultWorkflow) {
  // Two categories are sent in a fixed order, which the check on the links further down expects to
  // find again.
  auto r = Call("POST", "/articles", Body(std::to_string(news_) + "," + std::to_string(sport_)), editor_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Articles successfully created");
  auto row = Json(r).at("data").as_object();
  // The stored record with its column names.
  EXPECT_EQ(row.at("html_description"), "<p>Html</p>");
  EXPECT_EQ(row.at("status_id"), 1);
  // The editor's level is number 3 and the expected value is 2.
  EXPECT_EQ(row.at("need_approval_from"), 2);
  EXPECT_EQ(row.at("bypass_approval"), false);
  EXPECT_EQ(row.at("is_publish"), false);
  EXPECT_EQ(row.at("workflow_id"), workflow_);
  EXPECT_EQ(row.at("current_approval_step"), 1);
  EXPECT_EQ(row.at("created_by_id"), editor_.id);
  EXPECT_EQ(row.at("client_id"), boost::json::value(key_));
  const auto id = Id(row);
  // One condition covers the step, status, workflow and submitter, so the count is 1 only if a
  // single flow row has all of them right.
  EXPECT_EQ(Count("article_approval_flows",
                  "article_id = " + id + " AND current_step = 1 AND status_id = 1 AND workflow_id = " +
                      std::to_string(workflow_) + " AND submitted_by_id = " + std::to_string(editor_.id)),
            1);
  // Besides the flow, each creation leaves a row in article_approvals. Its level matches
  // need_approval_from in the answer above.
  EXPECT_EQ(Count("article_approvals",
                  "article_id = " + id + " AND status_id = 1 AND message = 'Need Approval' AND approval_at_level = 2"),
            1);
  // Ordering by the link's id gives insertion order, so this checks that the links were stored in
  // the order of the request as well as which categories they name.
  EXPECT_EQ(
      Scalar("SELECT string_agg(category_id::text, ',' ORDER BY id) FROM article_category_details WHERE article_id = " +
             id),
      std::to_string(news_) + "," + std::to_string(sport_));
  EXPECT_EQ(Count("article_category_details", "article_id = " + id + " AND is_active AND client_id = '" + key_ + "'"),
            2);  // the article's tenant
}

TEST_F(Articles, TheApprovalDecisionFollowsTheActingUser) {
  // A level with approval off publishes automatically: no flow, bypass marked.
  auto free = Create("", writer_.bearer);
  EXPECT_EQ(free.at("status_id"), 2);
  EXPECT_EQ(free.at("bypass_approval"), true);
  EXPECT_EQ(free.at("is_publish"), false);
  EXPECT_TRUE(free.at("need_approval_from").is_null());
  EXPECT_TRUE(free.at("workflow_id").is_null());
  // Nothing to approve means no flow row, yet the article_approvals row is still written, with its
  // own status and message and no level.
  EXPECT_EQ(Count("article_approval_flows", "article_id = " + Id(free)), 0);
  EXPECT_EQ(Count("article_approvals",
                  "article_id = " + Id(free) +
                      " AND status_id = 2 AND message = 'Publish Otomatis' AND approval_at_level IS NULL"),
            1);

  // A named creator without an acting user is refused before anything is stored: the creator
  // named in the body does not stand in for the caller.
  const auto articles = Count("articles");
  const auto anonymous =
      Call("POST", "/articles", Body(std::to_string(news_), R"(,"createdById":)" + std::to_string(chief_.id)), "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Message(anonymous), "user not found from auth token");
  EXPECT_EQ(Count("articles"), articles);

  // A named creator posted by an acting user whose level needs approval: the level of the
  // creator sets need_approval_from, the acting user's the status.
  auto by_editor = Create(R"(,"createdById":)" + std::to_string(chief_.id));
  // The chief is the creator and has level 1, which gives 0. Had the acting editor's level 3 been
  // used, the value would be 2.
  EXPECT_EQ(by_editor.at("need_approval_from"), 0);
  EXPECT_EQ(by_editor.at("status_id"), 1);
  // The flow names the creator from the body as its submitter, not the editor whose token was
  // sent.
  EXPECT_EQ(Count("article_approval_flows",
                  "article_id = " + Id(by_editor) + " AND submitted_by_id = " + std::to_string(chief_.id)),
            1);
}

TEST_F(Articles, CreateRefusalsStoreNothing) {
  // Three tables are counted because a creation writes to all of them. The case with a good
  // category before an unknown one would show a leftover here if the first link or the article
  // survived the refusal.
  const auto before = Count("articles"), links = Count("article_category_details"), legacy = Count("article_approvals");
  struct Case {
    std::string name, body, token;
    int status;
    std::string message;
  } cases[] = {
      {"no acting user, no creator", Body(std::to_string(news_)), "", 401, "user not found from auth token"},
      {"creator of no user", Body(std::to_string(news_), R"(,"createdById":999999)"), editor_.bearer, 500,
       "User not found"},
      {"unknown category after a good one", Body(std::to_string(news_) + ",999999"), editor_.bearer, 400,
       "Article category not found: 999999"},
      {"a letter among the ids", Body(std::to_string(news_) + ",x"), editor_.bearer, 400,
       "Article category not found: 0"},
      {"another tenant's category", Body(std::to_string(foreign_)), editor_.bearer, 400,
       "Article category not found: " + std::to_string(foreign_)},
      {"creation time in another form", Body(std::to_string(news_), R"(,"createdAt":"2024-01-02T10:00:00Z")"),
       editor_.bearer, 500, ""},
  };
  // The cases share one pair of before and after counts, so any single case that stored a row
  // fails the checks after the loop.
  for (const auto& c : cases) {
    auto r = Call("POST", "/articles", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // An empty expected message marks the time case, where only the start of the message is
    // compared, since the rest depends on the parser.
    if (!c.message.empty())
      EXPECT_EQ(Message(r), c.message) << c.name;
    else
      EXPECT_TRUE(Message(r).starts_with("Error parsing time:")) << c.name << ": " << r.body;
  }
  EXPECT_EQ(Count("articles"), before);
  EXPECT_EQ(Count("article_category_details"), links);
  EXPECT_EQ(Count("article_approvals"), legacy);

  // A body without its required keys is turned away with 422, a different status from the refusals
  // above, whose bodies have all the required keys.
  auto r = Call("POST", "/articles", R"({"title":"x"})", editor_.bearer);
  EXPECT_EQ(r.status, 422);
}

TEST_F(Articles, DraftAndPublicationMarksAtCreation) {
  // Asking for both marks at once yields neither: the publication request cancels the draft, while
  // the article still waits for approval and so is not published. The given creation time is kept
  // and answered with a "T" between date and time.
  auto both = Create(R"(,"isDraft":true,"isPublish":true,"createdAt":"2024-02-03 04:05:06")");
  EXPECT_EQ(both.at("is_draft"), false);
  EXPECT_TRUE(both.at("drafted_at").is_null());
  EXPECT_EQ(both.at("is_publish"), false);
  EXPECT_TRUE(std::string(both.at("created_at").as_string()).starts_with("2024-02-03T04:05:06"));
  auto draft = Create(R"(,"isDraft":true)");
  // With isDraft alone the mark stays and drafted_at is filled in by the server, as the request
  // carries no such time.
  EXPECT_EQ(draft.at("is_draft"), true);
  EXPECT_FALSE(draft.at("drafted_at").is_null());
}

TEST_F(Articles, ReadAnswers) {
  // The old id and the creator name are used by this test only, so the lookups by them further
  // down can match no other article.
  auto row = Create(R"(,"oldId":4242,"customCreatorName":"Guest")");
  const auto id = Id(row);
  auto r = Call("GET", "/articles/" + id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Articles successfully retrieved");
  auto data = Json(r).at("data").as_object();
  // Reads answer in camel case, whereas the creation answer uses column names such as
  // html_description. The contains check further down makes sure the two forms are not mixed.
  EXPECT_EQ(data.at("htmlDescription"), "<p>Html</p>");
  EXPECT_EQ(data.at("statusId"), 1);
  EXPECT_EQ(data.at("categoryId"), 0);
  EXPECT_EQ(data.at("categoryName"), "");
  EXPECT_EQ(data.at("thumbnailUrl"), "");
  EXPECT_EQ(data.at("createdByName"), boost::json::value(editor_.fullname));
  EXPECT_EQ(data.at("customCreatorName"), "Guest");
  // An article without files answers null, not an empty array; the categories do the same once
  // their links are gone.
  EXPECT_TRUE(data.at("files").is_null());
  ASSERT_TRUE(data.at("categories").is_array());
  EXPECT_EQ(data.at("categories").at(0).at("title"), "News");
  EXPECT_FALSE(data.contains("html_description"));

  // The same article must be found by its old id, so the record's own id is compared.
  EXPECT_EQ(Json(Call("GET", "/articles/old-id/4242")).at("data").at("id"), row.at("id"));

  // Without links the categories are null; without a creator the name is empty.
  server_->database().Exec("DELETE FROM article_category_details WHERE article_id = " + id);
  // Done in SQL because the aim is an article with no creator at all, a state the creations in
  // these tests do not produce.
  server_->database().Exec("UPDATE articles SET created_by_id = NULL WHERE id = " + id);
  data = Json(Call("GET", "/articles/" + id)).at("data").as_object();
  EXPECT_TRUE(data.at("categories").is_null());
  EXPECT_EQ(data.at("createdByName"), "");

  // Deleted: out of the list, still readable by id.
  r = Call("DELETE", "/articles/" + id);
  EXPECT_EQ(Message(r), "Articles successfully deleted");
  EXPECT_EQ(Json(Call("GET", "/articles/" + id)).at("data").at("isActive"), false);
  // The creator name narrows the list to the deleted article alone, so a null data shows that it
  // was left out.
  auto list = Json(Call("GET", "/articles?customCreatorName=Guest"));
  EXPECT_TRUE(list.at("data").is_null()) << list;

  // An id that matches nothing is answered with 500 and "record not found", not 404. Other tests
  // here expect the same message for missing records.
  r = Call("GET", "/articles/999999");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
}

// Each article answers its files of the request's tenant (deleted ones too), each as the file
// routes answer it, in the list and by id alike.
TEST_F(Articles, ReadAnswersCarryTheArticlesFiles) {
  // Both articles get one fresh tag so that the list request returns exactly these two, whatever
  // other tests have stored.
  const auto tag = Unique("files");
  const auto a = Id(Create()), b = Id(Create());
  server_->database().Exec("UPDATE articles SET tags = $1 WHERE id IN (" + a + ", " + b + ")", {tag});
  // Stores a file row directly, with no upload and no file on disk. Only the row matters, because
  // the test compares what is answered about it.
  const auto file = [&](const std::string& article, const std::string& tenant) {
    db::ArticleFiles f;
    f.article_id = std::stoi(article);
    f.file_name = Unique("stored") + ".pdf";
    f.file_path = "articles/upload/2026/1/" + *f.file_name;
    f.file_alt = "report";
    f.size = "1234";
    f.client_id = tenant;
    db::Insert(server_->database(), db::article_files_table, f);
    return f.id;
  };
  // The order of insertion matters: the article's answer is expected to list a1 before a2.
  const auto a1 = file(a, key_), a2 = file(a, key_), b1 = file(b, key_);
  file(a, other_);  // another tenant's row naming the article
  // Marks one file as deleted after it was stored. It must still appear in the article's answer,
  // with isActive false.
  server_->database().Exec("UPDATE article_files SET is_active = false WHERE id = " + std::to_string(a2));

  // The expected values come from the file route itself. The comparison then covers every key and
  // keeps holding when the route's answer gains a field, as long as both places build it alike.
  const auto file_answer = [&](int64_t id) {
    auto r = Call("GET", "/article-files/" + std::to_string(id));
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data");
  };
  const std::map<std::string, boost::json::array> want{{a, {file_answer(a1), file_answer(a2)}}, {b, {file_answer(b1)}}};
  // Guards the test's own premise: if the file were still active here, the comparison below would
  // prove nothing about deleted files.
  EXPECT_EQ(want.at(a).at(1).at("isActive"), false);
  const auto stored = Scalar("SELECT file_name FROM article_files WHERE id = " + std::to_string(b1));
  EXPECT_TRUE(want.at(b).at(0).at("fileUrl").as_string().ends_with("/article-files/viewer/" + stored));

  for (const auto& [id, files] : want) {
    auto r = Call("GET", "/articles/" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json(r).at("data").at("files"), boost::json::value(files)) << id;
  }
  // A reader of the level the waiting articles' first step requires.
  auto list = Json(Call("GET", "/articles?tags=" + tag, "", writer_.bearer));
  // Must hold before the loop, since an empty or shorter list would let the loop pass without
  // checking both articles.
  ASSERT_EQ(list.at("data").as_array().size(), 2u) << list;
  for (const auto& row : list.at("data").as_array())
    EXPECT_EQ(row.at("files"), boost::json::value(want.at(std::to_string(row.at("id").as_int64())))) << row;
}

TEST_F(Articles, ListFiltersAndItsAnswer) {
  auto tag = Unique("tag");
  auto a = Create(R"(,"source":"Wire")");
  // Body always sends the tags "one,two", so the unique tag is written afterwards. With it in each
  // query, a count of 1 can only mean this article.
  server_->database().Exec("UPDATE articles SET tags = $1 WHERE id = $2", {tag, Id(a)});
  auto slug = Scalar("SELECT slug FROM article_categories WHERE id = " + std::to_string(news_));

  // Each query adds one filter to the tag. A row count of 1 means the filter matched or was
  // ignored, and 0 means it excluded the article. The source cases show a match on the whole word
  // regardless of case: WIRE finds "Wire", but Wir does not.
  struct Case {
    std::string query;
    size_t rows;
  } cases[] = {
      {"tags=" + tag, 1},
      {"tags=" + tag + "&isPublish=yes", 1},  // an unreadable flag is no filter
      {"tags=" + tag + "&isPublish=true", 0},
      {"tags=" + tag + "&categoryId=abc", 1},  // nor an unreadable id
      {"tags=" + tag + "&categoryId=" + std::to_string(sport_), 0},
      {"tags=" + tag + "&category=" + slug, 1},
      {"tags=" + tag + "&startDate=2024-13-01", 1},
      {"tags=" + tag + "&source=WIRE", 1},
      {"tags=" + tag + "&source=Wir", 0},
  };
  // A reader of the level the waiting article's first step requires.
  for (const auto& c : cases) {
    auto r = Call("GET", "/articles?" + c.query, "", writer_.bearer);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    auto data = Json(r).at("data");
    // An empty list is answered as null, on which as_array() would throw, so null is counted as
    // zero rows.
    EXPECT_EQ(data.is_null() ? 0 : data.as_array().size(), c.rows) << c.query;
  }
  auto r = Call("GET", "/articles?tags=" + tag, "", writer_.bearer);
  EXPECT_EQ(Message(r), "Articles list successfully retrieved");
  auto body = Json(r);
  EXPECT_EQ(body.at("meta").at("count"), 1);
  EXPECT_EQ(body.at("data").at(0).at("categories").at(0).at("title"), "News");
  EXPECT_EQ(body.at("data").at(0).at("createdByName"), boost::json::value(editor_.fullname));

  // An unknown category slug is an error, unlike the unreadable filter values above, which are
  // ignored.
  r = Call("GET", "/articles?category=no-such-slug");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
}

TEST_F(Articles, FixedPathsComeBeforeTheIdRoute) {
  // The statistics' own answers, never the id route's "invalid id".
  struct Served {
    std::string path;
    int status;
    std::string message;
  } served[] = {
      {"/articles/statistic/summary", 200, "Summary Stats of Articles successfully retrieved"},
      {"/articles/statistic/user-levels", 200, "ArticlePerUserLevelStats of Articles successfully retrieved"},
      {"/articles/statistic/monthly?year=2024", 200, "ArticleMonthlyStats of Articles successfully retrieved"},
  };
  for (const auto& c : served) {
    auto r = Call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    EXPECT_EQ(Message(r), c.message) << c.path;
  }
  // A word that is no fixed path does reach the id route and fails there, which shows that the
  // paths above are kept apart by their order and not by the form of the id.
  EXPECT_EQ(Call("GET", "/articles/abc").status, 500);
  // The summary counts the caller's own articles: without a token there is nobody to count for.
  const auto anonymous = Call("GET", "/articles/statistic/summary", "", "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Message(anonymous), "user not found from auth token");
}

TEST_F(Articles, UpdateWritesTheGivenKeysAndKeepsTheRest) {
  auto row = Create(R"(,"source":"Desk")");
  const auto id = Id(row);
  // Left without its closing brace so that each request can append its own keys and close the
  // object. It holds the required keys, so anything else a request omits counts as absent.
  const std::string base =
      R"({"title":"New title","slug":"new","description":"D","htmlDescription":"<p>H</p>","categoryIds":"1","typeId":2,"tags":"t")";

  auto r = Call("PUT", "/articles/" + id, base + R"(,"isPublish":true,"statusId":2})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Articles successfully updated");
  auto data = Json(Call("GET", "/articles/" + id)).at("data");
  EXPECT_EQ(data.at("title"), "New title");
  EXPECT_EQ(data.at("isPublish"), true);
  EXPECT_EQ(data.at("statusId"), 2);
  EXPECT_EQ(data.at("source"), "Desk");                        // absent: kept
  EXPECT_TRUE(data.at("publishedAt").is_null());               // publication time untouched
  EXPECT_EQ(data.at("categories").at(0).at("title"), "News");  // links untouched
  EXPECT_EQ(Scalar("SELECT workflow_id FROM articles WHERE id = " + id), std::to_string(workflow_));

  // An explicit false has to be written, unlike a missing key. Treating false as "not given" would
  // leave the article published by the first update.
  Call("PUT", "/articles/" + id, base + R"(,"isPublish":false})");
  EXPECT_EQ(Json(Call("GET", "/articles/" + id)).at("data").at("isPublish"), false);

  r = Call("PUT", "/articles/" + id, base + R"(,"createdAt":"yesterday"})");
  EXPECT_TRUE(Message(r).starts_with("Error parsing time:")) << r.body;

  // Same user and same article, but the other tenant's key: the update and the deletion must both
  // be refused on the tenant alone.
  r = Call("PUT", "/articles/" + id, base + "}", server_->Staff(), other_);
  EXPECT_EQ(Message(r), "access denied to this resource");
  EXPECT_EQ(Message(Call("DELETE", "/articles/" + id, "", server_->Staff(), other_)), "access denied to this resource");
}

TEST_F(Articles, BannerWritesOnlyItsColumn) {
  const auto id = Id(Create());
  // Without isBanner the request is refused instead of being read as false, which would silently
  // clear the mark.
  auto r = Call("PUT", "/articles/banner/" + id);
  EXPECT_EQ(r.status, 500);
  r = Call("PUT", "/articles/banner/" + id + "?isBanner=true");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Articles successfully banner updated");
  // A change another request made meanwhile survives the banner write.
  server_->database().Exec("UPDATE articles SET title = 'Edited' WHERE id = " + id);
  // Writing back a whole record read earlier would restore the old title; the checks below would
  // then find "A title" instead of "Edited".
  Call("PUT", "/articles/banner/" + id + "?isBanner=false");
  auto data = Json(Call("GET", "/articles/" + id)).at("data");
  EXPECT_EQ(data.at("isBanner"), false);
  EXPECT_EQ(data.at("title"), "Edited");
  EXPECT_EQ(Message(Call("PUT", "/articles/banner/999999?isBanner=true")), "record not found");
}

TEST_F(Articles, ScheduleFormats) {
  const auto id = Id(Create());
  // The expected text shows each form by a sample date. Both the date alone and the date with a
  // time are accepted.
  const std::string refused =
      "invalid publish schedule format. Supported formats: '2006-01-02' or '2006-01-02 15:04:05'";
  // The refused dates cover the wrong separator, month 13, 30 February, a "T" in place of the
  // space, hour 24 and an empty value. The accepted ones lie far in the future, so the job does
  // not publish the article in the meantime.
  struct Case {
    std::string date;
    bool accepted;
  } cases[] = {
      {"2999-01-02", true},  {"2999-01-02 10:11:12", true},  {"2999/01/02", false},          {"2999-13-01", false},
      {"2999-02-30", false}, {"2999-01-02T10:11:12", false}, {"2999-01-02 24:00:00", false}, {"", false},
  };
  for (const auto& c : cases) {
    auto r = Call(
        "POST", "/articles/publish-scheduling?id=" + id + "&date=" + [&] {
          // A raw space would end the target in the HTTP request line, so it is sent as %20. The
          // other characters in these dates can stand in a query as they are.
          std::string out;
          for (char ch : c.date) out += ch == ' ' ? std::string("%20") : std::string(1, ch);
          return out;
        }());
    if (c.accepted) {
      EXPECT_EQ(r.status, 200) << c.date << ": " << r.body;
      EXPECT_EQ(Message(r), "Publish Scheduling of Articles successfully saved");
      // The schedule is stored as the text that was sent, so a date alone stays a date and gains
      // no time.
      EXPECT_EQ(Scalar("SELECT publish_schedule FROM articles WHERE id = " + id), c.date);
    } else {
      EXPECT_EQ(r.status, 500) << c.date;
      EXPECT_EQ(Message(r), refused) << c.date;
    }
  }
  EXPECT_EQ(Call("POST", "/articles/publish-scheduling?id=x&date=2999-01-01").status, 500);
  EXPECT_EQ(Message(Call("POST", "/articles/publish-scheduling?id=999999&date=2999-01-01")), "record not found");
}

TEST_F(Articles, TheJobPublishesWhatIsDue) {
  using namespace std::chrono;
  // The system clock counts in UTC, so this is the current UTC day.
  const auto today = year_month_day(floor<days>(system_clock::now()));
  auto date = [](year_month_day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return std::string(buf);
  };
  // Three days back, so even the case with 23:59:59 added lies at least two days in the past,
  // whichever time zone the comparison uses.
  const auto yesterday = year_month_day(sys_days(today) - days(3));
  struct Case {
    std::string name, schedule;
    bool published;
  } cases[] = {
      {"a day that has passed", date(yesterday), true},
      {"today", date(today), true},
      {"a time that has passed", date(yesterday) + " 23:59:59", true},
      {"a time to come", "2999-01-01 00:00:00", false},
      {"a day to come", "2999-01-01", false},
      {"neither form", "soon", false},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    // ids grows in step with cases, so ids[i] belongs to cases[i]. The checks below also use fixed
    // positions: the first case is the one deleted, the second is run again, and the last is the
    // unreadable one.
    ids.push_back(Id(Create()));
    Schedule(ids.back(), c.schedule);
  }
  // A deleted article is published all the same.
  Call("DELETE", "/articles/" + ids[0]);
  Service().ExecuteScheduling();
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& c = cases[i];
    const auto where = "id = " + ids[i];
    if (c.published) {
      // The title is part of the condition to show that publishing sets its own columns and leaves
      // the rest of the article as it was.
      EXPECT_EQ(Count("articles", where + " AND is_publish AND status_id = 2 AND publish_schedule IS NULL AND "
                                          "published_at IS NOT NULL AND title = 'A title'"),
                1)
          << c.name;
    } else {
      // Articles that are not due keep their schedule text, and so does the unreadable one: the
      // job neither clears nor corrects it.
      EXPECT_EQ(Count("articles",
                      where + " AND NOT is_publish AND status_id = 1 AND publish_schedule = '" + c.schedule + "'"),
                1)
          << c.name;
    }
  }
  EXPECT_EQ(Count("articles", "id = " + ids[0] + " AND NOT is_active"), 1);
  bool warned = false;
  // The log must name both the bad text and the article. ids.back() is the "soon" case because it
  // stands last in the table of cases, so new cases belong before it.
  for (const auto& line : server_->LogLines())
    if (line.find("\"Invalid schedule format\":\"soon\"") != std::string::npos &&
        line.find("\"Article ID\":" + ids.back()) != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
  // Published once: a later run leaves the article alone.
  const auto at = Scalar("SELECT published_at FROM articles WHERE id = " + ids[1]);
  Service().ExecuteScheduling();
  EXPECT_EQ(Scalar("SELECT published_at FROM articles WHERE id = " + ids[1]), at);
}

TEST_F(Articles, TwoProcessesPublishEachDueArticleOnce) {
  // A second service process on the same database, with its own pool and scheduler.
  TestServer second(testsupport::TestConfig(dsn_));
  ASSERT_FALSE(second.SchedulerLines().empty());
  EXPECT_EQ(second.SchedulerLines().front(), "Memulai scheduler...");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(Id(Create()));
    // All the articles are long overdue, so every run below finds the same twenty candidates and
    // the runs compete for them.
    Schedule(ids.back(), "2000-01-01 00:00:00");
  }
  auto& a = server_->modules().articles();
  auto& b = second.modules().articles();
  std::vector<std::thread> runs;
  // Runs 0 and 2 go through the second server and runs 1 and 3 through the first, so there is
  // competition within a process as well as between the two. The index is captured by value
  // because the loop changes it while the threads start.
  for (int i = 0; i < 4; ++i) runs.emplace_back([&, i] { (i % 2 ? a : b).ExecuteScheduling(); });
  for (auto& t : runs) t.join();

  std::map<std::string, int> published;
  // The final rows look the same whether an article was published once or twice, so the log lines
  // of both processes are counted. The closing quote in the search keeps article 5 from matching
  // the line of article 51.
  for (const auto* s : {server_, &second})
    for (const auto& line : s->LogLines())
      for (const auto& id : ids)
        if (line.find("\"Successfully published Article ID : " + id + "\"") != std::string::npos) ++published[id];
  for (const auto& id : ids) EXPECT_EQ(published[id], 1) << "article " << id;
  EXPECT_EQ(Count(
                "articles", "id IN (" +
                                [&] {
                                  std::string s;
                                  for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
                                  return s;
                                }() +
                                ") AND is_publish AND publish_schedule IS NULL"),
            int64_t(ids.size()));
}

TEST_F(Articles, CountersAddEveryVisitAndKeepConcurrentEdits) {
  const auto id = Id(Create());
  // Starts from NULL on purpose: adding to NULL in SQL gives NULL, so the count reaches 50 only if
  // a missing value is taken as zero.
  server_->database().Exec("UPDATE articles SET view_count = NULL WHERE id = " + id);
  std::vector<std::thread> visits;
  std::atomic<int> failures{0};
  for (int i = 0; i < 50; ++i)
    visits.emplace_back([&] {
      // An exception leaving a thread function would end the whole test program, so failures are
      // counted and checked after the threads have joined.
      try {
        Service().UpdateActivityCount(key_, std::stoll(id), 2);
      } catch (...) {
        ++failures;
      }
    });
  // Sent while the visits are still running. An edit that wrote back a view count read earlier
  // would lose visits, and a visit that wrote back the whole article would lose the new title.
  auto edit = Call(
      "PUT", "/articles/" + id,
      R"({"title":"Edited meanwhile","slug":"s","description":"D","htmlDescription":"H","categoryIds":"1","typeId":1,"tags":"t"})");
  for (auto& t : visits) t.join();
  EXPECT_EQ(edit.status, 200) << edit.body;
  EXPECT_EQ(failures.load(), 0);
  auto data = Json(Call("GET", "/articles/" + id)).at("data");
  EXPECT_EQ(data.at("viewCount"), 50);
  EXPECT_EQ(data.at("title"), "Edited meanwhile");

  // One call for each remaining kind of activity; the view count has to stay at 50 through all
  // three.
  Service().UpdateActivityCount(key_, std::stoll(id), 3);
  Service().UpdateActivityCount(key_, std::stoll(id), 4);
  Service().UpdateActivityCount(key_, std::stoll(id), 1);  // a login moves nothing
  data = Json(Call("GET", "/articles/" + id)).at("data");
  EXPECT_EQ(data.at("shareCount"), 1);
  EXPECT_EQ(data.at("commentCount"), 1);
  EXPECT_EQ(data.at("viewCount"), 50);
  // Type 1 changes no counter, yet it is refused for another tenant as well, so the article is
  // looked up under the tenant before the type decides what to do.
  for (int type : {1, 2})
    EXPECT_EQ(testsupport::ErrorOf([&] { Service().UpdateActivityCount(other_, std::stoll(id), type); }),
              "record not found");
}

// A new article's first flow and a deactivation of the default workflow it starts on, queued for
// the workflow's lock in either order (held there by a row lock of the test's own: the workflow
// itself, or the author, whose key the new flow checks after the workflow was read): the outcome
// is the one of running them one after the other.
TEST_F(Articles, AFirstFlowAndADeactivationOfItsWorkflowEndAsOneAfterTheOther) {
  struct Case {
    const char* name;
    bool article_first;
    int edit_status;
    bool flow;  // whether the article entered approval on the workflow
  };
  // If the article comes first, its active flow blocks the deactivation with 409. If the
  // deactivation comes first, it succeeds, and the creation is still accepted but finds no
  // workflow to enter.
  const Case cases[] = {
      {"article, then deactivation", true, 409, true},
      {"deactivation, then article", false, 200, false},
  };
  // Each case runs on a default workflow of its own, without flows; the suite's default is given
  // back afterwards.
  const auto make_default = [](const std::string& id) {
    server_->database().Exec("UPDATE approval_workflows SET is_default = (id = $1) WHERE client_id = $2", {id, key_});
  };
  // The destructor also runs when an ASSERT returns early, so the later tests get the suite's
  // workflow back as the default even after a failure here.
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] { make_default(std::to_string(workflow_)); }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto workflow =
        std::to_string(testsupport::CreateWorkflow(server_->database(), key_, {int32_t(free_level_)}));
    make_default(workflow);
    // The locked row decides where the first request stops. With the author's row held, the
    // creation has already read the workflow and waits on the key check, leaving the deactivation
    // to queue behind it. With the workflow's row held, the deactivation waits for it first and
    // the creation lines up after it.
    const auto lock = c.article_first ? "SELECT id FROM users WHERE id = " + std::to_string(editor_.id)
                                      : "SELECT id FROM approval_workflows WHERE id = " + workflow;
    auto results = testsupport::AtOnce(
        dsn_, lock + " FOR UPDATE", 2,
        [&](int i) {
          // Request 0 arrives first. The comparison gives the creation to index 0 when
          // article_first is true and to index 1 when it is false; the other index sends the
          // deactivation.
          if ((i == 0) == c.article_first)
            return Call("POST", "/articles", Body(std::to_string(news_)), editor_.bearer);
          return Call("PUT", "/approval-workflows/" + workflow,
                      R"({"name":"Default","description":"d","isActive":false})");
        },
        testsupport::Arrival::InTurn);
    // Undoes the mapping above, so the checks can speak of the creation and the edit whichever
    // came first.
    const auto& created = results[c.article_first ? 0 : 1];
    const auto& edit = results[c.article_first ? 1 : 0];

    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(edit.status, c.edit_status) << edit.body;
    if (c.edit_status != 200) {
      EXPECT_EQ(Message(edit), "Cannot deactivate workflow: 1 active approval flows use this workflow");
    }
    const auto id = Id(Json(created).at("data").as_object());
    // For an article without a workflow the column is NULL, which Scalar returns as "".
    EXPECT_EQ(Scalar("SELECT workflow_id FROM articles WHERE id = " + id), c.flow ? workflow : "");
    EXPECT_EQ(Count("article_approval_flows", "article_id = " + id), c.flow ? 1 : 0);
  }
}

// A creation is one transaction, which a conflict may undo and run again. The run again starts
// from the request, not from what the undone run wrote into it: here the default workflow the
// undone run took is deactivated before the second run, which then finds none, so the article
// names no workflow and enters no flow (as a creation after the deactivation would).
TEST_F(Articles, ACreationRunAgainAfterAConflictStartsFromTheRequest) {
  const auto workflow =
      std::to_string(testsupport::CreateWorkflow(server_->database(), key_, {int32_t(free_level_)}, {}, true));
  // Makes the new workflow the tenant's only default, so the first run takes this one and
  // workflow_ remains untouched by the deactivation below.
  server_->database().Exec("UPDATE approval_workflows SET is_default = (id = $1) WHERE client_id = $2",
                           {workflow, key_});
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] {
    server_->database().Exec("UPDATE approval_workflows SET is_default = (id = $1) WHERE client_id = $2",
                             {std::to_string(workflow_), key_});
  }};
  // The first run's legacy record waits for the test's lock, holding the workflow, then meets a
  // conflict.
  pqxx::connection holder(dsn_);
  // A nontransaction runs each statement on its own, and the advisory lock belongs to the session,
  // so it stays held until the explicit unlock further down.
  pqxx::nontransaction hold(holder);
  hold.exec("SELECT pg_advisory_lock(731)");
  // The statement asks for a shared lock on the same number, 731, that the test holds exclusively,
  // so the creation stops there. The number must agree in all three places. The shared lock is
  // released with the transaction, so the run again does not inherit it.
  testsupport::ConflictOnce conflict(server_->database(), "article_approvals", "true",
                                     "PERFORM pg_advisory_xact_lock_shared(731);");
  HttpResponse created;
  // Runs in a thread because the call cannot return while the test holds the lock.
  std::thread create([&] { created = Call("POST", "/articles", Body(std::to_string(news_)), editor_.bearer); });
  // Once a waiter is seen, the first run has already chosen the workflow and written as far as its
  // article_approvals row. Starting the deactivation earlier could let it win, and the first run
  // would then have nothing to forget.
  ASSERT_TRUE(testsupport::WaitForLockWaiters(dsn_, 1));
  // The deactivation waits for the first run's hold on the workflow, and goes through once the
  // conflict has undone that run.
  std::thread deactivate([&] {
    pqxx::connection c(dsn_);
    pqxx::nontransaction w(c);
    w.exec_params("UPDATE approval_workflows SET is_active = false WHERE id = $1", workflow);
  });
  // Two waiters mean the creation and the deactivation are both queued. Unlocking sooner could let
  // the second run read the workflow while it is still active.
  ASSERT_TRUE(testsupport::WaitForLockWaiters(dsn_, 2));
  hold.exec("SELECT pg_advisory_unlock(731)");
  create.join();
  deactivate.join();

  ASSERT_EQ(created.status, 200) << created.body;
  // Without this check the test could pass with no conflict at all, and then say nothing about the
  // run again.
  EXPECT_TRUE(conflict.Fired());
  // Not the undone run's workflow and first step.
  const auto row = Json(created).at("data").as_object();
  EXPECT_TRUE(row.at("workflow_id").is_null());
  // Only the undone run's value, 1, is ruled out; what the field holds without a workflow is left
  // open.
  EXPECT_NE(row.at("current_approval_step"), 1);
  const auto id = Id(row);
  EXPECT_EQ(Scalar("SELECT workflow_id FROM articles WHERE id = " + id), "");
  EXPECT_NE(Scalar("SELECT current_approval_step FROM articles WHERE id = " + id), "1");
  EXPECT_EQ(Count("article_approval_flows", "article_id = " + id), 0);
  // The editor's level still needs approval, so this row is written even without a workflow.
  // Exactly one shows that the undone run's row was rolled back with it.
  EXPECT_EQ(Count("article_approvals", "article_id = " + id + " AND message = 'Need Approval'"), 1);
}

TEST_F(Articles, CategoryLinkRoutes) {
  const auto article = Id(Create());
  // The keys here are column names such as article_id, unlike the camel case of the article
  // routes. A link sent as inactive is refused with 422, before any question of whether the
  // category exists.
  auto r =
      Call("POST", "/article-category-details",
           R"({"article_id":)" + article + R"(,"category_id":)" + std::to_string(sport_) + R"(,"is_active":false})");
  EXPECT_EQ(r.status, 422);
  // Well formed but naming a category that does not exist: this passes the check on the body and
  // fails later, hence 500 instead of 422.
  r = Call("POST", "/article-category-details",
           R"({"article_id":)" + article + R"(,"category_id":999999,"is_active":true})");
  EXPECT_EQ(r.status, 500);
  r = Call("POST", "/article-category-details",
           R"({"article_id":)" + article + R"(,"category_id":)" + std::to_string(sport_) + R"(,"is_active":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleCategoryDetails successfully created");
  // Creating the article already stored a link to News, so the highest id is the one just added
  // for Sport.
  const auto link = Scalar("SELECT max(id) FROM article_category_details WHERE article_id = " + article);

  // The update sends the whole record, including both times, to show which of them are taken from
  // the request.
  r = Call("PUT", "/article-category-details/" + link,
           R"({"id":)" + link + R"(,"article_id":)" + article + R"(,"category_id":)" + std::to_string(news_) +
               R"(,"is_active":true,"created_at":"2020-01-02T03:04:05Z","updated_at":"2020-01-02T03:04:05Z"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto data = Json(Call("GET", "/article-category-details/" + link)).at("data");
  // The link now points to News, so the new category was stored. The creation time is taken from
  // the body, while the update time sent with it is replaced by the server's own.
  EXPECT_EQ(data.at("category_id"), news_);
  EXPECT_TRUE(std::string(data.at("created_at").as_string()).starts_with("2020-01-02T03:04:05"));
  EXPECT_FALSE(std::string(data.at("updated_at").as_string()).starts_with("2020"));

  // The reported count is compared with the whole table, which also holds the links left by other
  // tests.
  auto list = Json(Call("GET", "/article-category-details?limit=1000"));
  EXPECT_EQ(list.at("meta").at("count").as_int64(), Count("article_category_details"));

  EXPECT_EQ(Message(Call("DELETE", "/article-category-details/" + link)),
            "ArticleCategoryDetails successfully deleted");
  // Deleting again gives the same answer, so the route does not report that the link was already
  // gone. Unlike a deleted article, the link can no longer be read by its id.
  EXPECT_EQ(Message(Call("DELETE", "/article-category-details/" + link)),
            "ArticleCategoryDetails successfully deleted");
  EXPECT_EQ(Message(Call("GET", "/article-category-details/" + link)), "record not found");
}

}  // namespace

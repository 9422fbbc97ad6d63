// /article-kavri-ai over real HTTP against PostgreSQL: drafts stay inside the tenant that stored
// them, the creator is the acting user on create and the body's on replace, a withdrawn draft is
// still readable, a missing draft is not silently "updated", and publishing creates an article of
// the request's tenant with the approval marks of its creator's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_kavri_ais.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;

namespace {

// The server, two tenants, their writers and a workflow are shared by the suite, so drafts of
// earlier tests remain in the database. List queries therefore search for a title word that
// belongs to their own test. Draft creates through the API as the tenant's writer, ListIds reads
// back the order of the answer, and Call acts as staff of tenant key_ unless a bearer and a key
// are given.
class ArticleKavriAI : public ::testing::Test {
 protected:
  // Later steps use earlier ones: accounts, articles and categories need the tenant keys, and
  // those need the server's database. The writers must exist before any test calls Draft, which
  // uses writer_.bearer by default.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("article_kavri_ai")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    writer_ = Account(key_, 2, false);
    other_writer_ = Account(other_, 2, false);
    // A draft names an article and a category of its tenant.
    for (const auto& key : {key_, other_})
      named_[key] = {testsupport::InsertArticle(server_->database(), key), Category(key)};
    // The default workflow is made for tenant key_ alone, the tenant in which the publishing test
    // runs.
    db::ApprovalWorkflows wf{.name = "Default", .client_id = key_};
    wf.is_default = true;
    wf.is_active = true;
    db::Insert(server_->database(), db::approval_workflows_table, wf);
    // Insert fills in the generated id, so it can be read only after the call.
    workflow_ = wf.id;
  }
  static void TearDownTestSuite() { delete server_; }

  // Creates a new level for each account, with a unique alias so that repeated calls do not
  // collide. The number and the approval flag decide how an article published by this account is
  // marked. Inside this class the name means the function, which is why the type is written
  // testsupport::Account.
  static testsupport::Account Account(const std::string& tenant, int32_t number, bool approval) {
    db::UserLevels l{
        .name = "Level", .alias_name = Unique("lvl"), .level_number = number, .client_id = tenant, .is_active = true};
    l.is_approval_active = approval;
    db::Insert(server_->database(), db::user_levels_table, l);
    return testsupport::CreateAccount(*server_, tenant, l.id);
  }
  static int32_t Category(const std::string& tenant) {
    db::ArticleCategories c{.title = Unique("category"), .client_id = tenant};
    db::Insert(server_->database(), db::article_categories_table, c);
    return c.id;
  }
  // The bearer comes before the key here, the reverse of testsupport::Call. Both are strings, so
  // swapped arguments would compile and send the wrong credentials.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff(), const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Throws if the answer has no messages, which ends the running test as a failure.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }
  // A draft's body naming the article and the category of the tenant `key`.
  static std::string Body(const std::string& title, int creator = 999, const std::string& extra = "",
                          const std::string& key = key_) {
    // at() throws for a tenant the setup did not prepare, instead of quietly adding an entry with
    // article 0 and category 0.
    const auto [article, category] = named_.at(key);
    // The title is inserted without escaping, so it must not hold quotes or backslashes. Text in
    // extra has to begin with a comma, since it lands between the tags and the closing brace:
    // ,"id":5 ends the body as "tags":"ai,news","id":5}.
    return R"({"kavriAiId":41,"articleId":)" + std::to_string(article) + R"(,"title":")" + title +
           R"(","description":"About it","htmlDescription":"<p>About it</p>","categoryId":)" +
           std::to_string(category) + R"(,"creatorId":)" + std::to_string(creator) + R"(,"tags":"ai,news")" + extra +
           "}";
  }
  // The creator sent is 999, but the stored one is the owner of the bearer. That is why the list
  // test can filter on writer_.id.
  static int64_t Draft(const std::string& title, const std::string& key = key_,
                       const std::string& bearer = writer_.bearer) {
    auto r = Call("POST", "/article-kavri-ai", Body(title, 999, "", key), bearer, key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }
  static std::vector<int64_t> ListIds(const std::string& query, const std::string& key = key_) {
    auto r = Call("GET", "/article-kavri-ai?" + query, "", server_->Staff(), key);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> ids;
    // Kept in a local because if_array returns a pointer into it. It yields a null pointer when
    // data is null, so an empty list becomes an empty vector.
    const auto body = Json(r);
    if (auto* rows = body.at("data").if_array())
      for (const auto& row : *rows) ids.push_back(row.at("id").as_int64());
    return ids;
  }

  static TestServer* server_;
  static std::string key_, other_;
  static testsupport::Account writer_, other_writer_;
  // Filled by the setup, so a table that uses it has to be built inside a test and not as a
  // static.
  static int64_t workflow_;
  // Declared inline and so defined here, unlike the members above, which are defined after the
  // class.
  static inline std::map<std::string, std::pair<int32_t, int32_t>> named_;  // tenant -> article, category
};
TestServer* ArticleKavriAI::server_ = nullptr;
std::string ArticleKavriAI::key_, ArticleKavriAI::other_;
testsupport::Account ArticleKavriAI::writer_, ArticleKavriAI::other_writer_;
int64_t ArticleKavriAI::workflow_ = 0;

TEST_F(ArticleKavriAI, CreateTakesTheActingUserAsCreator) {
  // The body claims creator 999 while the token belongs to writer_, so the stored id shows which
  // of the two was used.
  auto r = Call("POST", "/article-kavri-ai", Body("Hello World!", 999), writer_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleKavriAI successfully created");
  const auto body = Json(r);
  // A reference into body, which therefore has to stay a named variable for as long as data is
  // used.
  const auto& data = body.at("data").as_object();
  EXPECT_EQ(data.at("creator_id").as_int64(), writer_.id);
  // The create answer uses the column names, such as kavri_ai_id, while reading a draft by id
  // answers in camel case, such as publishedAt.
  EXPECT_EQ(data.at("kavri_ai_id").as_int64(), 41);
  EXPECT_TRUE(data.at("is_active").as_bool());
  EXPECT_FALSE(data.at("is_publish").as_bool());
  EXPECT_EQ(data.at("thumbnail_path").as_string(), "");
  // Not published yet: the zero date-time, stored and answered alike.
  EXPECT_EQ(data.at("published_at"), "0001-01-01T00:00:00Z");
  // Read as text straight from the column, so no date conversion of the service can hide a null or
  // a shifted value.
  auto stored = server_->database().Exec("SELECT published_at::text FROM article_kavri_ais WHERE id = $1",
                                         {std::to_string(data.at("id").as_int64())});
  EXPECT_EQ(std::string(stored[0][0].c_str()), "0001-01-01 00:00:00");
  auto shown = Json(Call("GET", "/article-kavri-ai/" + std::to_string(data.at("id").as_int64())));
  EXPECT_EQ(shown.at("data").at("publishedAt"), "0001-01-01T00:00:00Z");
  // The stored record's keys in column order, without the tenant.
  std::vector<std::string> keys;
  // A boost::json object is iterated in insertion order, so the keys come out as the answer wrote
  // them. Comparing the whole list also catches an additional key, such as the tenant's.
  for (const auto& [key, value] : data) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kavri_ai_id", "article_id", "title", "description",
                                            "html_description", "category_id", "creator_id", "tags", "thumbnail_path",
                                            "is_publish", "published_at", "is_active", "created_at", "updated_at"}));

  // The tenant key and a complete body are still sent, so the missing token is the one reason for
  // the refusal.
  auto anonymous = Call("POST", "/article-kavri-ai", Body("nobody"), "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Message(anonymous), "user not found from auth token");
  // The category id is 0 and the other fields are filled, so zero is treated as a missing value
  // and refused.
  auto invalid = Call("POST", "/article-kavri-ai",
                      R"({"kavriAiId":1,"articleId":1,"title":"t","description":"d",)"
                      R"("htmlDescription":"h","categoryId":0,"creatorId":1,"tags":"x"})",
                      writer_.bearer);
  EXPECT_EQ(invalid.status, 422) << invalid.body;
}

TEST_F(ArticleKavriAI, DraftsStayInTheirTenant) {
  const auto id = std::to_string(Draft("Tenant A only"));
  // The search ignores case: "tenant a" finds "Tenant A only". The newest match comes first, which
  // is why the first entry is compared.
  EXPECT_EQ(ListIds("title=tenant%20a")[0], std::stoll(id));
  EXPECT_TRUE(ListIds("title=tenant%20a", other_).empty());

  struct Case {
    std::string method, path, body;
  };
  // The replacement names the other tenant's own article and category and repeats the draft's id,
  // so the body gives no reason to refuse. What remains is that the draft belongs to someone else.
  for (const auto& c : std::vector<Case>{{"GET", "/article-kavri-ai/" + id, ""},
                                         {"PUT", "/article-kavri-ai/" + id, Body("Taken", 1, R"(,"id":)" + id, other_)},
                                         {"DELETE", "/article-kavri-ai/" + id, ""}}) {
    // Sent with the other tenant's key and a writer of that tenant, so these are properly
    // signed-in requests and not anonymous ones.
    auto r = Call(c.method, c.path, c.body, other_writer_.bearer, other_);
    EXPECT_EQ(r.status, 500) << c.method << ": " << r.body;
    EXPECT_EQ(Message(r), "record not found") << c.method;
  }
  auto own = Json(Call("GET", "/article-kavri-ai/" + id));
  // The old title shows that the foreign PUT wrote nothing, and the active flag shows the same for
  // the foreign DELETE.
  EXPECT_EQ(own.at("data").at("title").as_string(), "Tenant A only");
  EXPECT_TRUE(own.at("data").at("isActive").as_bool());
}

TEST_F(ArticleKavriAI, ReplaceWritesTheContentOfThePathsDraft) {
  const auto id = Draft("Before");
  // The id 12345 in the body disagrees with the path. The row read back under the path's id
  // carries the new title, so the path decides.
  auto r = Call("PUT", "/article-kavri-ai/" + std::to_string(id),
                Body("After", 555, R"(,"id":12345,"updated_at":"2020-01-01T00:00:00Z")"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleKavriAI successfully updated");
  auto shown = Json(Call("GET", "/article-kavri-ai/" + std::to_string(id))).at("data");
  EXPECT_EQ(shown.at("id").as_int64(), id);
  EXPECT_EQ(shown.at("title").as_string(), "After");
  EXPECT_EQ(shown.at("creatorId").as_int64(), 555);  // the replace stores the creator it sends
  EXPECT_TRUE(shown.at("isActive").as_bool());

  // The body is complete, so the answer comes from the unused id in the path. That id still fits
  // in 32 bits, which rules out a range error.
  auto missing = Call("PUT", "/article-kavri-ai/2000000000", Body("Ghost", 1, R"(,"id":1)"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(Message(missing), "record not found");
}

TEST_F(ArticleKavriAI, WithdrawnDraftLeavesTheListOnly) {
  const auto id = Draft("Withdraw me");
  // The second round deletes a draft that is already inactive and must get the same success. An id
  // that no draft has is still reported as not found below.
  for (int i = 0; i < 2; ++i) {
    auto r = Call("DELETE", "/article-kavri-ai/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "ArticleKavriAI successfully deleted");
  }
  EXPECT_TRUE(ListIds("title=withdraw").empty());
  // The draft can still be read by id after it has left the list, and its flag tells that it was
  // withdrawn.
  EXPECT_FALSE(Json(Call("GET", "/article-kavri-ai/" + std::to_string(id))).at("data").at("isActive").as_bool());
  EXPECT_EQ(Message(Call("DELETE", "/article-kavri-ai/2000000000")), "record not found");
}

TEST_F(ArticleKavriAI, ListFilters) {
  // Both titles share a word that no other test here uses, so drafts left by other tests cannot
  // enter the results.
  const auto first = Draft("Filter Alpha"), second = Draft("filter beta");
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // Newest first is the default and sort=asc turns it round. A kavriAiId of x is not a number and
  // is ignored, while 40 is a valid filter that matches nothing, because Body sends 41.
  for (const auto& c : std::vector<Case>{{"title=FILTER", {second, first}},
                                         {"title=filter&sort=asc", {first, second}},
                                         {"title=alpha", {first}},
                                         {"title=filter&kavriAiId=x", {second, first}},
                                         {"title=filter&kavriAiId=40", {}},
                                         {"title=filter&creatorId=" + std::to_string(writer_.id), {second, first}}})
    EXPECT_EQ(ListIds(c.query), c.ids) << c.query;
}

// Publishing goes through the article service's creation in the request's tenant: the acting
// user is the creator, and the approval marks, the flow on the tenant's default workflow and the
// legacy record follow that user's level. No category is linked.
TEST_F(ArticleKavriAI, PublishCreatesAnArticleOfTheTenantMarkedByTheCreatorsLevel) {
  // One row per kind of creator. With approval on, the article waits in status 1 for level 2 at
  // step 1 of the workflow. With it off, the article bypasses approval in status 2 and gets
  // neither a workflow nor a flow.
  struct Case {
    std::string name;
    int32_t level_number;
    bool approval;
    int32_t status_id;
    bool bypass;
    std::optional<int32_t> need_approval_from;
    std::optional<int32_t> workflow_id;  // the article's; its flow waits at step 1 when it has one
    int32_t step;                        // the article's current approval step
    std::string legacy;                  // status, message and level of the legacy record
  };
  // workflow_ is 64 bits wide and the field holds 32, so the conversion is explicit: braces do not
  // allow narrowing. The table is built inside the test, after the setup has stored the id.
  const std::vector<Case> cases{
      {"approval on", 3, true, 1, false, 2, int32_t(workflow_), 1, "1|Need Approval|2"},
      {"approval off", 2, false, 2, true, std::nullopt, std::nullopt, 0, "2|Publish Otomatis|"},
  };
  // Gives the first column of the first row as text, or "none" when there is no row, so a missing
  // record cannot pass for an empty value.
  const auto scalar = [](const std::string& sql, const std::string& id) {
    auto r = server_->database().Exec(sql, {id});
    return r.empty() ? std::string("none") : std::string(r[0][0].c_str());
  };
  // A reader of the tenant below every creator, who sees their unpublished articles.
  const auto reader = Account(key_, 4, false);
  for (const auto& c : cases) {
    // A new account with its own level for each case, so the creator's level is what differs
    // between the two publications.
    const auto creator = Account(key_, c.level_number, c.approval);
    // The answer carries no article id, so a unique title is the way to find the created row.
    const auto title = Unique("Published Draft ");
    auto r = Call("POST", "/article-kavri-ai/publish", Body(title), creator.bearer);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(Message(r), "ArticleKavriAI successfully published");
    EXPECT_FALSE(Json(r).as_object().contains("data"));

    const auto rows =
        db::FindAll(server_->database(), db::articles_table, db::Where<db::Articles>{}.Eq(&db::Articles::title, title));
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const auto& a = rows[0];
    const auto id = std::to_string(a.id);
    EXPECT_EQ(a.client_id, key_) << c.name;
    EXPECT_EQ(a.created_by_id, creator.id) << c.name;
    EXPECT_EQ(a.status_id, c.status_id) << c.name;
    EXPECT_EQ(a.bypass_approval, c.bypass) << c.name;
    EXPECT_EQ(a.need_approval_from, c.need_approval_from) << c.name;
    EXPECT_EQ(a.is_publish, false) << c.name;
    EXPECT_EQ(a.workflow_id, c.workflow_id) << c.name;
    // A null step counts as 0, so the case without a workflow accepts either form.
    EXPECT_EQ(a.current_approval_step.value_or(0), c.step) << c.name;
    EXPECT_EQ(a.type_id, 1);
    // "published-draft" is 15 characters long. The unique part of the title follows it in the slug
    // and is left out of the comparison.
    EXPECT_EQ(a.slug.substr(0, 15), "published-draft");

    EXPECT_EQ(scalar("SELECT count(*) FROM article_approval_flows WHERE article_id = $1 AND current_step = 1"
                     " AND status_id = 1 AND submitted_by_id = " +
                         std::to_string(creator.id),
                     id),
              c.workflow_id ? "1" : "0")
        << c.name;
    // The query above counts flows with the expected step, status and submitter. This one counts
    // all flows of the article, so an additional flow in some other state would show up here.
    EXPECT_EQ(scalar("SELECT count(*) FROM article_approval_flows WHERE article_id = $1", id),
              c.workflow_id ? "1" : "0")
        << c.name;
    // In SQL, joining text with null gives null, so a missing level is turned into an empty
    // string. That is why the automatic case reads "2|Publish Otomatis|" with nothing after the
    // last bar.
    EXPECT_EQ(scalar("SELECT status_id || '|' || message || '|' || coalesce(approval_at_level::text, '')"
                     " FROM article_approvals WHERE article_id = $1 AND approval_by = " +
                         std::to_string(creator.id),
                     id),
              c.legacy)
        << c.name;
    EXPECT_EQ(scalar("SELECT count(*) FROM article_category_details WHERE article_id = $1", id), "0") << c.name;

    // The tenant's article list shows it (with its creator); the other tenant's does not.
    const auto listed = [&](const std::string& key) {
      std::string query = title;
      // The title contains spaces, which may not stand in a URL. In a query string a plus sign is
      // read as a space.
      std::replace(query.begin(), query.end(), ' ', '+');
      // The reader stays the same for both tenants and the key alone changes, so the difference
      // between the two lists comes from the tenant.
      auto list = Json(Call("GET", "/articles?title=" + query, "", reader.bearer, key));
      return list.at("data").is_null() ? boost::json::array{} : list.at("data").as_array();
    };
    const auto mine = listed(key_);
    ASSERT_EQ(mine.size(), 1u) << c.name;
    // The id ties the list entry to the row read from the table, so a second article with a
    // similar title could not stand in for it.
    EXPECT_EQ(mine[0].at("id"), a.id);
    EXPECT_EQ(mine[0].at("statusId"), c.status_id);
    EXPECT_EQ(mine[0].at("createdById"), creator.id);
    EXPECT_TRUE(listed(other_).empty()) << c.name;
  }
  auto anonymous = Call("POST", "/article-kavri-ai/publish", Body("Nobody's"), "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Message(anonymous), "user not found from auth token");
  // Counted in the table and without a tenant filter, so an article created before the refusal
  // would be found whatever tenant it was given.
  EXPECT_EQ(db::Count(server_->database(), db::articles_table,
                      db::Where<db::Articles>{}.Eq(&db::Articles::title, std::string("Nobody's"))),
            0);
}

}  // namespace

// Ids that name another tenant's rows, over real HTTP: in bodies (AI drafts and role-level links
// too) they answer as missing rows and write nothing; relations never bring another tenant's
// row; a nested user carries the public profile only; updates and deletes of another tenant's
// rows answer as missing rows, and a refusal tells nothing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

using std::to_string;

// What one tenant holds: a level, a user with personal data, an article, a category, a workflow
// with an active flow of the article.
struct Holdings {
  std::string key;
  int32_t level = 0, user = 0, article = 0, category = 0, workflow = 0, flow = 0;
};

// Text that only the other tenant's rows hold, to find in answers that must not carry it.
constexpr const char* kSecretMail = "hidden.person@other.example";
constexpr const char* kSecretPhone = "+62-555-0199";
constexpr const char* kSecretIdentity = "ID-7788990011";
constexpr const char* kSecretSubject = "kc-other-tenant-subject";

class TenantReferences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("tenant_references")));
    mine_ = Hold("mine");
    theirs_ = Hold("theirs");
    // The tenant's own top level acts in every test; made here so that no test's digest of the
    // tables sees its rows appear.
    top_ = testsupport::TopLevelUser(*server_, mine_.key);
  }
  static void TearDownTestSuite() { delete server_; }

  static Holdings Hold(const std::string& who) {
    auto& database = server_->database();
    Holdings h{testsupport::CreateTenant(database)};
    h.level = testsupport::InsertLevel(database, h.key, 1);
    db::Users u;
    u.username = testsupport::Unique(who);
    u.fullname = who + " person";
    u.email = who == "theirs" ? kSecretMail : testsupport::Unique("mail") + "@mine.example";
    u.phone_number = who == "theirs" ? kSecretPhone : "+62-555-0100";
    u.identity_number = who == "theirs" ? kSecretIdentity : "ID-1";
    u.keycloak_id = who == "theirs" ? kSecretSubject : testsupport::Unique("kc");
    u.user_level_id = h.level;
    u.client_id = h.key;
    db::Insert(database, db::users_table, u);
    h.user = u.id;
    h.article = testsupport::InsertArticle(database, h.key);
    db::ArticleCategories c;
    c.title = testsupport::Unique("category");
    c.client_id = h.key;
    db::Insert(database, db::article_categories_table, c);
    h.category = c.id;
    h.workflow = testsupport::CreateWorkflow(database, h.key, {h.level});
    db::ArticleApprovalFlows f;
    f.article_id = h.article;
    f.workflow_id = h.workflow;
    f.current_step = 1;
    f.status_id = 1;
    f.submitted_by_id = h.user;
    f.submitted_at = db::Now();
    f.client_id = h.key;
    db::Insert(database, db::article_approval_flows_table, f);
    h.flow = f.id;
    return h;
  }

  // Every row of the tables a request could write, as one text: equal before and after means
  // nothing was written.
  static std::string Digest() {
    std::string out;
    for (const char* table :
         {"users", "articles", "article_categories", "article_category_details", "article_comments", "user_levels",
          "approval_workflows", "article_approval_flows", "article_approval_step_logs", "article_approvals",
          "bookmarks", "article_kavri_ais", "user_roles", "user_role_accesses", "user_role_level_details"})
      out += server_->database()
                 .Exec(std::string("SELECT coalesce(md5(string_agg(t::text, ',' ORDER BY t::text)), '') FROM ") +
                       table + " t")
                 .at(0)
                 .at(0)
                 .c_str();
    return out;
  }

  static void ExpectNoSecrets(const std::string& body) {
    for (const char* secret : {kSecretMail, kSecretPhone, kSecretIdentity, kSecretSubject})
      EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    EXPECT_EQ(body.find(theirs_.key), std::string::npos) << body;
  }

  static void ExpectMissing(const HttpResponse& r) {
    EXPECT_EQ(r.status, 500) << r.body;
    const auto json = boost::json::parse(r.body);
    EXPECT_EQ(json.at("messages"), boost::json::parse(R"(["record not found"])")) << r.body;
  }

  // A pending step log of the tenant's own flow, approved by `user`.
  static int32_t StepLog(int32_t user) {
    db::ArticleApprovalStepLogs l;
    l.approval_flow_id = mine_.flow;
    l.step_order = 1;
    l.approved_by_id = user;
    l.action = "pending";
    l.processed_at = db::Now();
    l.user_level_id = mine_.level;
    l.client_id = mine_.key;
    db::Insert(server_->database(), db::article_approval_step_logs_table, l);
    return l.id;
  }

  // The tenant's own top level unless the test names its caller: a user of no tenant would act in
  // every tenant.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& authorization = "") {
    return testsupport::Call(*server_, method, path, body, mine_.key, authorization.empty() ? top_ : authorization);
  }

  static inline TestServer* server_ = nullptr;
  static inline Holdings mine_, theirs_;
  static inline std::string top_;
};

// Each body names one row of the other tenant where the tenant's own would do; the request is
// refused as a missing row before anything is written.
TEST_F(TenantReferences, IdsInBodiesNamingAnotherTenantsRowsAreMissingRows) {
  const auto& t = theirs_;
  const auto& m = mine_;
  const auto log = StepLog(m.user);
  struct Case {
    const char* what;
    std::string method, path, body;
    bool platform = false;  // a route of the platform's staff
  };
  const Case cases[] = {
      {"step log approver", "POST", "/article-approval-step-logs",
       R"({"articleApprovalFlowId":)" + to_string(m.flow) + R"(,"workflowStepId":1,"approverUserId":)" +
           to_string(t.user) + R"(,"approvalStatusId":1})"},
      {"step log update approver", "PUT", "/article-approval-step-logs/" + to_string(log),
       R"({"approverUserId":)" + to_string(t.user) + "}"},
      {"article creator on update", "PUT", "/articles/" + to_string(m.article),
       R"({"title":"t","slug":"s","description":"d","htmlDescription":"h","categoryIds":"1","typeId":1,"tags":"x",)"
       R"("createdById":)" +
           to_string(t.user) + "}"},
      {"comment article", "POST", "/article-comments", R"({"message":"hi","articleId":)" + to_string(t.article) + "}"},
      {"comment parent", "POST", "/article-comments",
       R"({"message":"hi","articleId":)" + to_string(m.article) + R"(,"parentId":999999})"},
      {"category creator", "POST", "/article-categories",
       R"({"title":"c","description":"d","statusId":1,"createdById":)" + to_string(t.user) + "}"},
      {"category parent", "POST", "/article-categories",
       R"({"title":"c","description":"d","statusId":1,"parentId":)" + to_string(t.category) + "}"},
      {"category link article", "POST", "/article-category-details",
       R"({"article_id":)" + to_string(t.article) + R"(,"category_id":)" + to_string(m.category) +
           R"(,"is_active":true})"},
      {"category link category", "POST", "/article-category-details",
       R"({"article_id":)" + to_string(m.article) + R"(,"category_id":)" + to_string(t.category) +
           R"(,"is_active":true})"},
      {"level parent", "POST", "/user-levels",
       R"({"name":"n","aliasName":"a","levelNumber":2,"parentLevelId":)" + to_string(t.level) + "}"},
      {"submitted article", "POST", "/article-approval-flows/submit", R"({"articleId":)" + to_string(t.article) + "}"},
      {"submitted workflow", "POST", "/article-approval-flows/submit",
       R"({"articleId":)" + to_string(m.article) + R"(,"workflowId":)" + to_string(t.workflow) + "}"},
      {"legacy approval article", "POST", "/article-approvals",
       R"({"articleId":)" + to_string(t.article) + R"(,"statusId":1,"message":"m"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Digest();
    const auto r = Call(c.method, c.path, c.body);
    ExpectMissing(r);
    ExpectNoSecrets(r.body);
    EXPECT_EQ(Digest(), before);
  }
}

// The same step log with the tenant's own approver is written, so the refusal above is the
// reference, not the request.
TEST_F(TenantReferences, TheTenantsOwnUserIsTaken) {
  const auto r =
      Call("POST", "/article-approval-step-logs",
           R"({"articleApprovalFlowId":)" + to_string(mine_.flow) + R"(,"workflowStepId":1,"approverUserId":)" +
               to_string(mine_.user) + R"(,"approvalStatusId":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto data = boost::json::parse(r.body).at("data");
  EXPECT_EQ(data.at("approved_by_id"), mine_.user);
}

// AI drafts and a new role's level links, written by a signed-in user of the tenant, name only
// the tenant's own articles, categories and levels.
TEST_F(TenantReferences, DraftsAndRoleLinksNameOnlyTheTenantsRows) {
  const auto bearer = testsupport::SignedInUser(*server_, mine_.key);
  const auto& t = theirs_;
  const auto& m = mine_;
  const auto draft = [](int32_t article, int32_t category, const std::string& extra = "") {
    return R"({"kavriAiId":5,"articleId":)" + to_string(article) +
           R"(,"title":"t","description":"d","htmlDescription":"h","categoryId":)" + to_string(category) +
           R"(,"creatorId":1,"tags":"x")" + extra + "}";
  };
  const auto role = [&](int32_t level) {
    return R"({"name":"R","description":"d","code":"R","statusId":1,"userLevelIds":[)" + to_string(m.level) + "," +
           to_string(level) +
           R"(],"userRoleAccess":[{"menuId":1,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,)"
           R"("isDeleteEnabled":true,"isApprovalEnabled":true,"isAdminEnabled":true}]})";
  };
  // The same requests with the tenant's own ids are taken.
  const auto own = Call("POST", "/article-kavri-ai", draft(m.article, m.category), bearer);
  ASSERT_EQ(own.status, 200) << own.body;
  const auto path = "/article-kavri-ai/" + to_string(boost::json::parse(own.body).at("data").at("id").as_int64());
  ASSERT_EQ(Call("PUT", path, draft(m.article, m.category, R"(,"id":1)"), bearer).status, 200);
  // Roles are shared by every tenant: a user of no tenant makes them, its levels checked within the
  // request's tenant all the same.
  const auto staff = server_->Staff();
  ASSERT_EQ(Call("POST", "/user-roles", role(m.level), staff).status, 200);

  struct Case {
    const char* what;
    std::string method, path, body;
    bool platform = false;  // a route of the platform's staff
  };
  const Case cases[] = {
      {"draft article", "POST", "/article-kavri-ai", draft(t.article, m.category)},
      {"draft category", "POST", "/article-kavri-ai", draft(m.article, t.category)},
      {"replaced draft article", "PUT", path, draft(t.article, m.category, R"(,"id":1)")},
      {"replaced draft category", "PUT", path, draft(m.article, t.category, R"(,"id":1)")},
      {"published draft article", "POST", "/article-kavri-ai/publish", draft(t.article, m.category)},
      {"role level", "POST", "/user-roles", role(t.level), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Digest();
    const auto r = Call(c.method, c.path, c.body, c.platform ? staff : bearer);
    ExpectMissing(r);
    ExpectNoSecrets(r.body);
    EXPECT_EQ(Digest(), before);
  }
}

// Rows written before the check existed may still point across tenants: their relations load
// through the tenant, and a nested user of the tenant is the public profile only.
TEST_F(TenantReferences, RelationsLoadThroughTheTenantAndNestedUsersArePublicProfiles) {
  const auto foreign = Call("GET", "/article-approval-step-logs/" + to_string(StepLog(theirs_.user)));
  ASSERT_EQ(foreign.status, 200) << foreign.body;
  ExpectNoSecrets(foreign.body);
  EXPECT_EQ(boost::json::parse(foreign.body).at("data").at("approved_by").at("id"), 0);

  const auto own = Call("GET", "/article-approval-step-logs/" + to_string(StepLog(mine_.user)));
  ASSERT_EQ(own.status, 200) << own.body;
  const auto own_json = boost::json::parse(own.body);
  const auto& user = own_json.at("data").at("approved_by").as_object();
  EXPECT_EQ(user.at("id"), mine_.user);
  EXPECT_EQ(user.at("fullname"), "mine person");
  for (const char* hidden : {"email", "phone_number", "identity_number", "keycloak_id", "client_id", "temp_password",
                             "address", "date_of_birth"})
    EXPECT_FALSE(user.contains(hidden)) << hidden;

  const auto flow = Call("GET", "/article-approval-flows/" + to_string(mine_.flow));
  ASSERT_EQ(flow.status, 200) << flow.body;
  EXPECT_FALSE(boost::json::parse(flow.body).at("data").at("submitted_by").as_object().contains("email"));
}

// Updates and deletes of another tenant's rows answer as missing rows and change nothing; the
// refusal to delete a workflow in use tells nothing of another tenant's workflow.
TEST_F(TenantReferences, ChangesToAnotherTenantsRowsAreMissingRows) {
  const auto& t = theirs_;
  struct Case {
    const char* what;
    std::string method, path, body;
    bool platform = false;  // a route of the platform's staff
  };
  const Case cases[] = {
      {"category update", "PUT", "/article-categories/" + to_string(t.category),
       R"({"id":1,"title":"c","description":"d","statusId":1})"},
      {"category delete", "DELETE", "/article-categories/" + to_string(t.category), ""},
      {"workflow in use delete", "DELETE", "/approval-workflows/" + to_string(t.workflow), ""},
      {"workflow in use deactivate", "PUT", "/approval-workflows/" + to_string(t.workflow) + "/deactivate", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Digest();
    const auto r = Call(c.method, c.path, c.body);
    ExpectMissing(r);
    EXPECT_EQ(r.body.find("flows"), std::string::npos) << r.body;
    EXPECT_EQ(Digest(), before);
  }
  // The owner's own refusal still says why.
  const auto own = testsupport::Call(*server_, "DELETE", "/approval-workflows/" + to_string(t.workflow), "", t.key,
                                     testsupport::TopLevelUser(*server_, t.key));
  EXPECT_NE(own.body.find("1 active approval flows use this workflow"), std::string::npos) << own.body;
}

// A category link is its article's tenant's: another tenant neither lists, reads, deletes nor
// moves it (onto an article of its own either), and a migration gives links stored without a
// tenant their article's.
TEST_F(TenantReferences, CategoryLinksBelongToTheirArticlesTenant) {
  auto& database = server_->database();
  const auto mine = testsupport::CreateAccount(*server_, mine_.key, mine_.level).bearer;
  const auto theirs = testsupport::CreateAccount(*server_, theirs_.key, theirs_.level).bearer;
  const auto body = [](const Holdings& h) {
    return R"({"id":1,"article_id":)" + to_string(h.article) + R"(,"category_id":)" + to_string(h.category) +
           R"(,"is_active":true})";
  };
  auto r = testsupport::Call(*server_, "POST", "/article-category-details", body(mine_), mine_.key, mine);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto stored = database.Exec(
      "SELECT id::text, client_id::text FROM article_category_details "
      "WHERE article_id = $1 ORDER BY id DESC LIMIT 1",
      {to_string(mine_.article)});
  ASSERT_EQ(stored.size(), 1u);
  const std::string id = stored[0][0].c_str();
  EXPECT_EQ(std::string(stored[0][1].c_str()), mine_.key);
  const std::string path = "/article-category-details/" + id;

  const auto listed = [&](const std::string& key, const std::string& bearer) {
    const auto list = testsupport::Call(*server_, "GET", "/article-category-details?limit=-1", "", key, bearer);
    EXPECT_EQ(list.status, 200) << list.body;
    std::vector<std::string> ids;
    if (const auto data = boost::json::parse(list.body).at("data"); data.is_array())
      for (const auto& row : data.as_array()) ids.push_back(to_string(row.at("id").as_int64()));
    return std::count(ids.begin(), ids.end(), id);
  };
  EXPECT_EQ(listed(mine_.key, mine), 1);
  EXPECT_EQ(listed(theirs_.key, theirs), 0);
  ExpectMissing(testsupport::Call(*server_, "GET", path, "", theirs_.key, theirs));

  const auto before = Digest();
  ExpectMissing(testsupport::Call(*server_, "PUT", path, body(theirs_), theirs_.key, theirs));
  r = testsupport::Call(*server_, "DELETE", path, "", theirs_.key, theirs);
  EXPECT_EQ(r.status, 200) << r.body;  // as for any id without a row of the tenant
  EXPECT_EQ(Digest(), before);
  // Nor can the owner hand its link to the other tenant's article.
  ExpectMissing(testsupport::Call(*server_, "PUT", path, body(theirs_), mine_.key, mine));
  EXPECT_EQ(Digest(), before);

  database.Exec("DROP FUNCTION article_category_details_tenant() CASCADE");
  database.Exec("UPDATE article_category_details SET client_id = NULL");
  ASSERT_TRUE(database.MigrateModels());
  EXPECT_EQ(database
                .Exec("SELECT count(*) FROM article_category_details d JOIN articles a ON a.id = d.article_id "
                      "WHERE d.client_id IS DISTINCT FROM a.client_id")[0][0]
                .as<int64_t>(),
            0);
  EXPECT_EQ(listed(mine_.key, mine), 1);
}

}  // namespace

// /client-approval-settings over real HTTP against PostgreSQL: the built-in defaults (answered,
// never stored), the row's life, the switches, the exempt lists (atomic, duplicates kept), the
// ids that must be the tenant's own, and the refusals with their exact texts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/client_approval_settings.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

// Rows of one tenant that settings may name.
struct TenantRows {
  // The same string goes into client_id of the rows below and is sent as the tenant's key with
  // requests, so it ties the two together.
  std::string key;
  // Zero until NewTenant copies in the ids the database generated.
  int32_t workflow = 0, level = 0, user = 0, category = 0;
};

// One server and one database serve the whole suite, and rows left by a test stay for the next.
// Tests are kept apart by tenant instead: each starts with NewTenant and looks only at rows under
// that tenant's key, so a check over whole tables would depend on which tests ran before.
class ClientApprovalSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("approval_settings")));
  }
  static void TearDownTestSuite() { delete server_; }

  // Direct access to the tables, past the HTTP layer, for preparing rows and counting them. It
  // dereferences server_, so it works only between SetUpTestSuite and TearDownTestSuite.
  static db::Database& D() { return server_->database(); }

  // Builds a tenant with one row of each kind that settings can refer to. It stores no settings
  // row, so a test that needs one must create it through the API.
  static TenantRows NewTenant() {
    TenantRows t;
    t.key = testsupport::CreateTenant(D());
    db::ApprovalWorkflows w;
    w.name = "Flow";
    w.is_active = true;
    w.client_id = t.key;
    db::Insert(D(), db::approval_workflows_table, w);
    // Insert writes the generated id back into the record, so the id may be read only after it.
    t.workflow = w.id;
    // One unique word serves as level alias, user name and email, so several tenants can share the
    // database without sharing names.
    const auto name = testsupport::Unique("lvl");
    db::UserLevels level{.name = "Level", .alias_name = name, .level_number = 2, .client_id = t.key, .is_active = true};
    db::Insert(D(), db::user_levels_table, level);
    t.level = level.id;
    // The user carries the level's id, so the level has to be inserted first.
    db::Users user{
        .username = name, .email = name + "@example.test", .fullname = "User " + name, .user_level_id = level.id};
    user.client_id = t.key;
    db::Insert(D(), db::users_table, user);
    t.user = user.id;
    db::ArticleCategories category;
    category.title = "News";
    category.client_id = t.key;
    db::Insert(D(), db::article_categories_table, category);
    t.category = category.id;
    return t;
  }

  // The path is appended to the resource's prefix, so "/" means the settings row itself. The
  // caller stays the same Staff() throughout; what changes between tenants is the key alone.
  static HttpResponse Call(const std::string& key, const std::string& method, const std::string& path,
                           const std::string& body = "") {
    return testsupport::Call(*server_, method, "/client-approval-settings" + path, body, key, server_->Staff());
  }
  // Reads the settings back with a separate GET, so tests compare what is stored rather than what
  // a change claimed in its answer. The status check is an EXPECT because an ASSERT cannot be used
  // in a function that returns a value.
  static boost::json::value Settings(const std::string& key) {
    auto r = Call(key, "GET", "/");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().at("data");
  }
  static std::string Message(const HttpResponse& r) {
    // The parsed document needs a name of its own: m below is a reference into it and would dangle
    // if it pointed into a temporary.
    const auto body = r.Json();
    const auto& m = body.at("messages").at(0);
    // Validation failures carry an object here instead of a string. Serializing it lets a mismatch
    // show up as readable text.
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }
  // Counts in the table itself, because a GET cannot tell by its status whether a row exists: it
  // answers 200 with defaults when there is none.
  static int64_t Rows(const std::string& key) {
    return db::Count(D(), db::client_approval_settings_table, db::Where<db::ClientApprovalSettings>{}.Tenant(key));
  }

  // Static because GoogleTest makes a new fixture object for each test, while the server has to
  // outlive them all.
  static TestServer* server_;
};
TestServer* ClientApprovalSettings::server_ = nullptr;

// The defaults differ from a row created with an empty body: here requiresApproval and isActive
// are true and the lists are [], while such a row has false and null.
TEST_F(ClientApprovalSettings, TenantWithoutRowGetsTheBuiltInDefaultsAndNothingIsStored) {
  auto t = NewTenant();
  auto r = Call(t.key, "GET", "/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Client approval settings successfully retrieved");
  auto data = r.Json().at("data").as_object();
  // Id 0 marks settings that have no row; later tests use it as the sign that a tenant is back on
  // the defaults.
  EXPECT_EQ(data.at("id"), 0);
  EXPECT_EQ(data.at("clientId"), boost::json::value(t.key));
  EXPECT_EQ(data.at("requiresApproval"), true);
  EXPECT_EQ(data.at("autoPublishArticles"), false);
  EXPECT_EQ(data.at("isActive"), true);
  // A missing default workflow is left out of the answer, not sent as null.
  EXPECT_FALSE(data.contains("defaultWorkflowId"));
  for (const char* list : {"approvalExemptUsers", "approvalExemptRoles", "approvalExemptCategories",
                           "requireApprovalFor", "skipApprovalFor"})
    EXPECT_EQ(data.at(list), boost::json::array{}) << list;
  // The zero date-time is how an unset time is written.
  EXPECT_EQ(data.at("createdAt"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Rows(t.key), 0);
  // Deleting, adding to or removing from a list of a tenant without a row changes nothing.
  EXPECT_EQ(Message(Call(t.key, "DELETE", "/")), "Client approval settings successfully deleted");
  // The ids are the tenant's own, so the ownership check cannot be what decides the answer; the
  // missing row alone is tested.
  EXPECT_EQ(Call(t.key, "POST", "/exempt-users/add/" + std::to_string(t.user)).status, 200);
  EXPECT_EQ(Call(t.key, "POST", "/exempt-roles/remove/" + std::to_string(t.level)).status, 200);
  EXPECT_EQ(Rows(t.key), 0);
}

// Follows one row through its life; each block builds on the state the previous one left, so the
// order of the calls matters.
TEST_F(ClientApprovalSettings, CreateUpdateAndDeleteTheRow) {
  auto t = NewTenant();
  auto created = Call(t.key, "POST", "/", "{}");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(Message(created), "Client approval settings created successfully");
  auto data = created.Json().at("data").as_object();
  // An empty body stores every flag false and no lists (answered as null), no default workflow.
  EXPECT_EQ(data.at("requiresApproval"), false);
  EXPECT_EQ(data.at("autoPublishArticles"), false);
  EXPECT_EQ(data.at("isActive"), false);
  // A list that was never given is null, while one emptied on purpose is [], as the second update
  // below shows.
  EXPECT_TRUE(data.at("approvalExemptUsers").is_null());
  EXPECT_TRUE(data.at("skipApprovalFor").is_null());
  EXPECT_FALSE(data.contains("defaultWorkflowId"));
  EXPECT_GT(data.at("id").as_int64(), 0);
  // Leaving the default workflow out keeps the other keys in their order.
  std::vector<std::string> keys;
  // A JSON object here keeps its keys in the order they were parsed, so this compares the order in
  // the answer as well as the names.
  for (const auto& [key, value] : data) keys.emplace_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "clientId", "requiresApproval", "autoPublishArticles",
                                      "approvalExemptUsers", "approvalExemptRoles", "approvalExemptCategories",
                                      "requireApprovalFor", "skipApprovalFor", "isActive", "createdAt", "updatedAt"}));

  // The refused create asks for requiresApproval true. The false found after the next update shows
  // that nothing of it was merged into the existing row.
  auto again = Call(t.key, "POST", "/", R"({"requiresApproval":true})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(Message(again), "approval settings already exist for this client");

  auto w = std::to_string(t.workflow);
  auto updated = Call(t.key, "PUT", "/",
                      R"({"defaultWorkflowId":)" + w + R"(,"approvalExemptUsers":[)" + std::to_string(t.user) +
                          R"(],"skipApprovalFor":["press-release"],"isActive":true})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Message(updated), "Client approval settings successfully updated");
  data = updated.Json().at("data").as_object();
  EXPECT_EQ(data.at("defaultWorkflowId"), t.workflow);
  EXPECT_EQ(data.at("approvalExemptUsers"), boost::json::array{t.user});
  EXPECT_EQ(data.at("skipApprovalFor"), boost::json::array{"press-release"});
  EXPECT_EQ(data.at("isActive"), true);
  EXPECT_EQ(data.at("requiresApproval"), false);  // not carried: kept

  // null leaves the default workflow; [] empties a list; only the carried keys change.
  updated = Call(t.key, "PUT", "/", R"({"defaultWorkflowId":null,"approvalExemptUsers":[],"isActive":false})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  // A fresh GET replaces the update's answer, so the checks below see the stored row.
  data = Settings(t.key).as_object();
  EXPECT_EQ(data.at("defaultWorkflowId"), t.workflow);
  EXPECT_EQ(data.at("approvalExemptUsers"), boost::json::array{});
  EXPECT_EQ(data.at("skipApprovalFor"), boost::json::array{"press-release"});
  EXPECT_EQ(data.at("isActive"), false);

  EXPECT_EQ(Message(Call(t.key, "DELETE", "/")), "Client approval settings successfully deleted");
  EXPECT_EQ(Rows(t.key), 0);
  // With the row gone the tenant falls back to the defaults, hence id 0 again.
  EXPECT_EQ(Settings(t.key).at("id"), 0);
}

TEST_F(ClientApprovalSettings, SwitchesChangeOnlyTheirColumns) {
  auto t = NewTenant();
  const auto w = std::to_string(t.workflow);
  // Without a row: only enable-approval creates one.
  for (auto [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/toggle-approval", "{}"},
           {"POST", "/disable-approval", R"({"reason":"quiet week","handleAction":"keep_pending"})"},
           {"PUT", "/default-workflow", R"({"workflowId":)" + w + "}"},
           {"PUT", "/", R"({"isActive":true})"}}) {
    // The bodies are valid and name the tenant's own workflow, so the missing row is the only
    // reason left for a refusal.
    auto r = Call(t.key, method, path, body);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(Message(r), "approval settings not found for this client") << path;
  }
  EXPECT_EQ(Rows(t.key), 0);

  auto r = Call(t.key, "POST", "/enable-approval", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Approval system successfully enabled with smooth transition");
  auto s = Settings(t.key).as_object();
  EXPECT_EQ(s.at("requiresApproval"), true);
  EXPECT_EQ(s.at("autoPublishArticles"), false);
  EXPECT_EQ(s.at("isActive"), true);
  EXPECT_FALSE(s.contains("defaultWorkflowId"));
  EXPECT_TRUE(s.at("approvalExemptUsers").is_null());
  // Puts one user on a list, so that the loop below would notice a switch that clears or rewrites
  // it.
  ASSERT_EQ(Call(t.key, "POST", "/exempt-users/add/" + std::to_string(t.user)).status, 200);

  // The last three fields are the state expected after the step, not the change it makes.
  struct Step {
    std::string method, path, body, message;
    bool requires_approval, auto_publish;
    bool has_default;
  };
  // The steps run in order on one row. An empty toggle flips the current value, here true to
  // false. Only disabling with auto_approve turns autoPublishArticles on, and the next
  // enable-approval turns it off. A default workflow that is left out is cleared: the sixth step
  // sets it and the seventh, sending just a reason, removes it.
  const std::vector<Step> steps{
      {"PUT", "/default-workflow", R"({"workflowId":)" + w + "}", "Default workflow successfully set", true, false,
       true},
      {"POST", "/toggle-approval", "{}", "Approval system successfully disabled with auto-publish", false, false, true},
      {"POST", "/toggle-approval", R"({"requiresApproval":true})", "Approval system successfully enabled", true, false,
       true},
      {"POST", "/disable-approval", R"({"reason":"holidays","handleAction":"auto_approve"})",
       "Approval system successfully disabled with auto-publish enabled", false, true, true},
      {"PUT", "/default-workflow", "{}", "Default workflow successfully set", false, true, false},
      {"POST", "/enable-approval", R"({"defaultWorkflowId":)" + w + "}",
       "Approval system successfully enabled with smooth transition", true, false, true},
      {"POST", "/enable-approval", R"({"reason":"back"})",
       "Approval system successfully enabled with smooth transition", true, false, false},
  };
  for (const auto& step : steps) {
    auto answer = Call(t.key, step.method, step.path, step.body);
    ASSERT_EQ(answer.status, 200) << step.path << " " << step.body << ": " << answer.body;
    EXPECT_EQ(Message(answer), step.message);
    // Switches answer with a message only, so the new state has to be read separately.
    EXPECT_FALSE(answer.Json().as_object().contains("data")) << step.path;
    s = Settings(t.key).as_object();
    EXPECT_EQ(s.at("requiresApproval"), step.requires_approval) << step.path << " " << step.body;
    EXPECT_EQ(s.at("autoPublishArticles"), step.auto_publish) << step.path << " " << step.body;
    EXPECT_EQ(s.contains("defaultWorkflowId"), step.has_default) << step.path << " " << step.body;
    // No switch touches the lists.
    EXPECT_EQ(s.at("approvalExemptUsers"), boost::json::array{t.user}) << step.path;
  }
  // Enabling again reused the row instead of adding a second one.
  EXPECT_EQ(Rows(t.key), 1);
}

TEST_F(ClientApprovalSettings, ExemptListsAppendAndRemoveEveryOccurrence) {
  auto t = NewTenant();
  ASSERT_EQ(Call(t.key, "POST", "/", R"({"requiresApproval":true,"isActive":true})").status, 200);
  // The path and the JSON key name the same list, and id is a row of the kind that list holds.
  struct List {
    std::string path, key, noun;
    int32_t id;
  };
  for (const auto& l : std::vector<List>{{"/exempt-users", "approvalExemptUsers", "User", t.user},
                                         {"/exempt-roles", "approvalExemptRoles", "Role", t.level},
                                         {"/exempt-categories", "approvalExemptCategories", "Category", t.category}}) {
    const auto id = std::to_string(l.id);
    // The same id is added twice on purpose: the second add succeeds too and is kept as a
    // duplicate.
    for (int i = 0; i < 2; ++i) {
      auto r = Call(t.key, "POST", l.path + "/add/" + id);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Message(r), l.noun + " successfully addd from approval exemption");
    }
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Settings(t.key).at(l.key), (boost::json::array{l.id, l.id})) << l.path;
    // One removal takes out both copies: [id, id] becomes [], not [id].
    auto r = Call(t.key, "POST", l.path + "/remove/" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), l.noun + " successfully removed from approval exemption");
    EXPECT_EQ(Settings(t.key).at(l.key), boost::json::array{}) << l.path;
  }
}

// Twenty threads add the same user at once. Adds that read the list, changed it and wrote it back
// without excluding each other would overwrite one another and leave fewer than twenty entries.
TEST_F(ClientApprovalSettings, ConcurrentAddsAreAllKept) {
  auto t = NewTenant();
  ASSERT_EQ(Call(t.key, "POST", "/", "{}").status, 200);
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes an element of its own and needs no lock. The values
  // are read only after the joins.
  std::vector<int> statuses(20);
  for (int i = 0; i < 20; ++i)
    threads.emplace_back(
        [&, i] { statuses[i] = Call(t.key, "POST", "/exempt-users/add/" + std::to_string(t.user)).status; });
  for (auto& th : threads) th.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  // Because duplicates are kept, the length equals the number of adds that took effect.
  EXPECT_EQ(Settings(t.key).at("approvalExemptUsers").as_array().size(), 20u);
}

TEST_F(ClientApprovalSettings, IdsMustBeTheTenantsOwn) {
  auto t = NewTenant();
  // The second tenant's rows really exist, so refusing their ids proves a check of ownership and
  // not merely of existence.
  auto other = NewTenant();
  // The row has to be there first. Without it the updates would fail with "approval settings not
  // found for this client" and the adds would answer 200, hiding the check under test.
  ASSERT_EQ(Call(t.key, "POST", "/", "{}").status, 200);
  const auto w = std::to_string(other.workflow);
  for (auto [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PUT", "/", R"({"defaultWorkflowId":)" + w + "}"},
           {"PUT", "/", R"({"defaultWorkflowId":0})"},
           {"PUT", "/default-workflow", R"({"workflowId":)" + w + "}"},
           {"POST", "/enable-approval", R"({"defaultWorkflowId":)" + w + "}"},
           {"PUT", "/", R"({"approvalExemptUsers":[)" + std::to_string(other.user) + "]}"},
           {"PUT", "/", R"({"approvalExemptRoles":[)" + std::to_string(other.level) + "]}"},
           {"PUT", "/", R"({"approvalExemptCategories":[)" + std::to_string(other.category) + "]}"},
           {"POST", "/exempt-users/add/" + std::to_string(other.user), ""},
           {"POST", "/exempt-roles/add/" + std::to_string(other.level), ""},
           {"POST", "/exempt-categories/add/" + std::to_string(other.category), ""},
           {"POST", "/exempt-users/add/999999", ""}}) {
    auto r = Call(t.key, method, path, body);
    EXPECT_EQ(r.status, 500) << path << " " << body;
    // An id of another tenant and one that does not exist, such as 999999, get the same text.
    EXPECT_EQ(Message(r), "record not found") << path << " " << body;
  }
  // Nothing of it was stored, and the other tenant's create is refused the same way.
  auto s = Settings(t.key).as_object();
  EXPECT_FALSE(s.contains("defaultWorkflowId"));
  EXPECT_TRUE(s.at("approvalExemptUsers").is_null());
  EXPECT_EQ(s.at("requiresApproval"), false);
  // The other tenant has no row yet, so this goes through create. The count of 0 below shows that
  // a refused create leaves no row behind.
  auto r = Call(other.key, "POST", "/", R"({"defaultWorkflowId":)" + std::to_string(t.workflow) + "}");
  EXPECT_EQ(Message(r), "record not found");
  EXPECT_EQ(Rows(other.key), 0);

  // One tenant's row is invisible to another and survives its delete.
  EXPECT_EQ(Settings(other.key).at("id"), 0);
  // This delete finds no row of its own and still answers 200; the count after it shows that it
  // did not reach the first tenant's row.
  EXPECT_EQ(Call(other.key, "DELETE", "/").status, 200);
  EXPECT_EQ(Rows(t.key), 1);
}

TEST_F(ClientApprovalSettings, RefusalsAndTheirTexts) {
  auto t = NewTenant();
  // With a row in place, a refused request that was stored anyway would show in the final checks.
  ASSERT_EQ(Call(t.key, "POST", "/", "{}").status, 200);
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;  // the whole message, or the failing field for 422
  };
  // The action is matched by exact case, so "Add" is refused. 99999999999 is all digits but
  // exceeds the 32-bit maximum of 2147483647, so it counts as a format error. Positions in a
  // failing list start at 0: in [3,0] the second element is at fault, which gives
  // ApprovalExemptUsers[1].
  const std::vector<Case> cases{
      {"POST", "/exempt-users/Add/1", "", 400, "Invalid action. Use 'add' or 'remove'"},
      {"POST", "/exempt-roles/delete/1", "", 400, "Invalid action. Use 'add' or 'remove'"},
      {"POST", "/exempt-users/add/abc", "", 400, "Invalid user ID format"},
      {"POST", "/exempt-roles/add/abc", "", 400, "Invalid role ID format"},
      {"POST", "/exempt-categories/remove/1.5", "", 400, "Invalid category ID format"},
      {"POST", "/exempt-users/add/99999999999", "", 400, "Invalid user ID format"},
      {"POST", "/disable-approval", R"({"reason":"r"})", 422, "HandleAction"},
      {"POST", "/disable-approval", R"({"handleAction":"keep_pending"})", 422, "Reason"},
      {"POST", "/disable-approval", R"({"reason":"r","handleAction":"drop"})", 422, "HandleAction"},
      {"POST", "/disable-approval", R"({"reason":")" + std::string(501, 'x') + R"(","handleAction":"keep_pending"})",
       422, "Reason"},
      {"POST", "/enable-approval", R"({"defaultWorkflowId":0})", 422, "DefaultWorkflowId"},
      {"PUT", "/default-workflow", R"({"workflowId":0})", 422, "WorkflowId"},
      {"PUT", "/", R"({"approvalExemptUsers":[3,0]})", 422, "ApprovalExemptUsers[1]"},
      {"PUT", "/", R"({"skipApprovalFor":["news",""]})", 422, "SkipApprovalFor[1]"},
  };
  for (const auto& c : cases) {
    auto r = Call(t.key, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.body;
    auto body = r.Json().as_object();
    EXPECT_EQ(body.at("success"), false);
    // The body repeats the HTTP status as its code, so both are compared with the same expected
    // number.
    EXPECT_EQ(body.at("code"), c.status);
    // A 422 carries an object keyed by the failing field. Only the presence of that key is
    // checked, not the wording under it.
    if (c.status == 422)
      EXPECT_TRUE(body.at("messages").at(0).as_object().contains(c.message)) << c.path << ": " << r.body;
    else
      EXPECT_EQ(Message(r), c.message) << c.path;
  }
  // Nothing changed.
  auto s = Settings(t.key).as_object();
  EXPECT_EQ(s.at("requiresApproval"), false);
  EXPECT_TRUE(s.at("approvalExemptUsers").is_null());
}

}  // namespace

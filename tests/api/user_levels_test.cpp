// /user-levels over real HTTP: list filters, both update forms, tenant isolation, the alias
// lookup and the approval switch.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

// Exercises the /user-levels routes end to end against one test server and one database shared by
// the whole suite. Tests create levels with Create, act on them through Call, then read them back
// with GET, so assertions are about stored state as well as the immediate reply. Nothing is
// cleaned up between tests: rows left under the shared tenant stay visible to later ones, so names
// and level numbers used in list filters must not collide with those of other tests. A second
// tenant serves to check isolation.
class UserLevels : public ::testing::Test {
 protected:
  // The server comes first because both tenants are inserted through its database.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("user_levels")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
  }
  static void TearDownTestSuite() { delete server_; }

  // The default key is evaluated at each call, so it picks up the tenant stored by SetUpTestSuite
  // and not the empty string the static starts with. Every request is sent with the staff
  // authorization, whichever tenant is named.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = key_) {
    Request r{.method = method,
              .path = path,
              .headers = {{"X-Client-Key", key}, {"Authorization", server_->Staff()}},
              .body = body};
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    return server_->Send(r);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // A gtest ASSERT needs a void function, so a wrong status is only recorded here; if the reply
  // then has no numeric data.id, the lookup throws and ends the test.
  static int64_t Create(const std::string& body, const std::string& key = key_) {
    auto r = Call("POST", "/user-levels", body, key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }

  // Static because gtest builds a new fixture object for each test, and these must outlive it.
  static TestServer* server_;
  static std::string key_, other_;
};
TestServer* UserLevels::server_ = nullptr;
std::string UserLevels::key_, UserLevels::other_;

TEST_F(UserLevels, CreateAnswersTheStoredRecordWithDefaults) {
  auto r = Call("POST", "/user-levels", R"({"name":"Editor","aliasName":"editor","levelNumber":3})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Json(r);
  EXPECT_EQ(body.at("messages").at(0), "UserLevels successfully created");
  auto data = body.at("data");
  // The create reply uses snake_case keys, while reading a level by id gives camelCase ones such
  // as isApprovalActive.
  EXPECT_EQ(data.at("is_approval_active"), false);
  // The two omitted flags differ: approval defaults to false, active stays null.
  EXPECT_TRUE(data.at("is_active").is_null());
  EXPECT_EQ(data.at("client_id"), boost::json::value(key_));
  // Without isActive the level is never listed, yet found by id and alias.
  auto id = data.at("id").as_int64();
  EXPECT_EQ(Call("GET", "/user-levels/" + std::to_string(id)).status, 200);
  auto list = Json(Call("GET", "/user-levels?name=Editor"));
  // A list without matches answers null for data, not an empty array.
  EXPECT_TRUE(list.at("data").is_null());
}

TEST_F(UserLevels, ValidationRefusesMissingFieldsAndZeroLevel) {
  // An empty name, an absent aliasName and a levelNumber of 0 are all reported as missing, in a
  // single reply.
  auto r = Call("POST", "/user-levels", R"({"name":"","levelNumber":0})");
  EXPECT_EQ(r.status, 422);
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(
      boost::json::serialize(Json(r).at("messages")),
      R"([{"AliasName":"AliasName is a required field","LevelNumber":"LevelNumber is a required field","Name":"Name is a required field"}])");
}

TEST_F(UserLevels, UpdateIsAWholeRecordUpdateThatKeepsActiveTenantAndCreation) {
  const auto parent = std::to_string(Create(R"({"name":"Head","aliasName":"head","levelNumber":1,"isActive":true})"));
  auto id = std::to_string(Create(R"({"name":"Senior","aliasName":"senior","levelNumber":2,"parentLevelId":)" + parent +
                                  R"(,"isApprovalActive":true,"isActive":true})"));
  auto before = Json(Call("GET", "/user-levels/" + id)).at("data");
  auto r = Call("PUT", "/user-levels/" + id, R"({"name":"Senior 2","aliasName":"senior","levelNumber":2})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("messages").at(0), "UserLevels successfully updated");
  auto after = Json(Call("GET", "/user-levels/" + id)).at("data");
  EXPECT_EQ(after.at("name"), "Senior 2");
  EXPECT_TRUE(after.at("parentLevelId").is_null());     // absent optional clears the column
  EXPECT_TRUE(after.at("isApprovalActive").is_null());  // ... the approval flag too
  // isActive was also left out of the body, yet it keeps its value, unlike the two optional fields
  // above.
  EXPECT_EQ(after.at("isActive"), true);
  EXPECT_EQ(after.at("createdAt"), before.at("createdAt"));
  // An explicit false is stored as false, distinct from the null that an omitted flag leaves.
  r = Call("PUT", "/user-levels/" + id,
           R"({"name":"Senior 2","aliasName":"senior","levelNumber":2,"isApprovalActive":false})");
  EXPECT_EQ(Json(Call("GET", "/user-levels/" + id)).at("data").at("isApprovalActive"), false);
}

TEST_F(UserLevels, AnotherTenantsLevelIsOutOfReach) {
  auto id = std::to_string(Create(R"({"name":"Theirs","aliasName":"theirs","levelNumber":1,"isActive":true})", other_));
  // The update names the refusal, while the read and the delete below answer as if the row did not
  // exist.
  auto update = Call("PUT", "/user-levels/" + id, R"({"name":"Mine","aliasName":"x","levelNumber":1})");
  EXPECT_EQ(update.status, 500);
  EXPECT_EQ(Json(update).at("messages").at(0), "access denied to this resource");
  EXPECT_EQ(Json(Call("GET", "/user-levels/" + id)).at("messages").at(0), "record not found");
  EXPECT_EQ(Json(Call("DELETE", "/user-levels/" + id)).at("messages").at(0), "record not found");
  // Read with the owner's key to prove that neither the update nor the delete touched the row.
  EXPECT_EQ(Json(Call("GET", "/user-levels/" + id, "", other_)).at("data").at("name"), "Theirs");
}

TEST_F(UserLevels, AliasLookupLowerCasesTheAsk) {
  Create(R"({"name":"Chief","aliasName":"chief","levelNumber":1,"isActive":true})");
  Create(R"({"name":"Upper","aliasName":"UPPER","levelNumber":1,"isActive":true})");
  EXPECT_EQ(Json(Call("GET", "/user-levels/alias/CHIEF")).at("data").at("name"), "Chief");
  // Only the requested text is lowered, not the stored alias: UPPER is looked up as "upper", which
  // does not equal the stored "UPPER".
  EXPECT_EQ(Call("GET", "/user-levels/alias/UPPER").status, 500);
}

TEST_F(UserLevels, ListFiltersAndDelete) {
  auto a = Create(R"({"name":"xaby","aliasName":"a","levelNumber":7,"isActive":true})");
  Create(R"({"name":"ABc","aliasName":"b","levelNumber":8,"isActive":true})");
  // The name filter ignores case and matches anywhere, so AB finds both "xaby" and "ABc". A
  // levelNumber that is not a number does not narrow the result: levels 7 and 8 both come back.
  auto list = Json(Call("GET", "/user-levels?name=AB&levelNumber=abc&sortBy=name&sort=asc"));
  ASSERT_TRUE(list.at("data").is_array()) << list;
  ASSERT_EQ(list.at("data").as_array().size(), 2u);
  EXPECT_EQ(list.at("data").at(0).at("name"), "ABc");
  EXPECT_EQ(list.at("meta").at("count"), 2);
  EXPECT_EQ(Json(Call("GET", "/user-levels?levelNumber=7")).at("data").as_array().size(), 1u);

  auto id = std::to_string(a);
  EXPECT_EQ(Json(Call("DELETE", "/user-levels/" + id)).at("messages").at(0), "UserLevels successfully deleted");
  EXPECT_EQ(Json(Call("GET", "/user-levels?name=AB")).at("data").as_array().size(), 1u);
  // The delete is soft: the level leaves the list but can still be read by id, now inactive.
  EXPECT_EQ(Json(Call("GET", "/user-levels/" + id)).at("data").at("isActive"), false);
}

TEST_F(UserLevels, ApprovalSwitch) {
  auto a = std::to_string(Create(R"({"name":"L1","aliasName":"l1","levelNumber":1,"isActive":true})"));
  auto b = std::to_string(Create(R"({"name":"L2","aliasName":"l2","levelNumber":2,"isActive":true})"));
  auto c = std::to_string(Create(R"({"name":"L3","aliasName":"l3","levelNumber":3,"isActive":true})"));
  // Reads the flag back over HTTP on each call, so it shows what was stored.
  auto flag = [&](const std::string& id) {
    return Json(Call("GET", "/user-levels/" + id)).at("data").at("isApprovalActive");
  };

  auto r = Call("PUT", "/user-levels/approval/0", "{\"ids\":\"" + a + "," + b + "\",\"isApprovalActive\":true}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("messages").at(0), "isApprovalActive of UserLevels successfully saved");
  EXPECT_EQ(flag(a), true);
  EXPECT_EQ(flag(b), true);

  // A piece with a blank fails after the pieces before it were applied.
  r = Call("PUT", "/user-levels/approval/0", "{\"ids\":\"" + c + ", " + a + "\",\"isApprovalActive\":true}");
  EXPECT_EQ(r.status, 500);
  // Level c was created without the flag, so true here can only come from the request that
  // answered 500.
  EXPECT_EQ(flag(c), true);

  r = Call("PUT", "/user-levels/approval/0", "{\"ids\":\"" + a + "\",\"isApprovalActive\":false}");
  // This route refuses false; the flag is cleared through the whole-record update instead.
  EXPECT_EQ(r.status, 422);
  // PUT /user-levels/approval is the update route with the id "approval".
  EXPECT_EQ(Call("PUT", "/user-levels/approval", R"({"name":"x","aliasName":"x","levelNumber":1})").status, 500);
}

TEST_F(UserLevels, PathIdsMustBeNumbers) {
  auto r = Call("GET", "/user-levels/abc");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json(r).at("success"), false);
}

// A tenant holds at most `levels-per-tenant` levels (500 unless configured); deleted ones keep
// their row and count. Another tenant is not bounded by them.
TEST_F(UserLevels, ATenantsLevelsAreBounded) {
  // A tenant of its own starts the count at zero and keeps the 500 rows out of the other tests'
  // lists.
  const auto tenant = testsupport::CreateTenant(server_->database());
  // Filled by SQL to spare 499 requests; the level created next over HTTP is number 500 and must
  // still be accepted.
  server_->database().Exec(
      "INSERT INTO user_levels (name, alias_name, level_number, client_id, is_active)"
      " SELECT 'l' || n, 'l' || n, n, $1, true FROM generate_series(1, 499) AS n",
      {tenant});
  const auto last = Create(R"({"name":"Last","aliasName":"last","levelNumber":500})", tenant);
  const std::string more = R"({"name":"More","aliasName":"more","levelNumber":501})";
  const auto refused = [&] {
    auto r = Call("POST", "/user-levels", more, tenant);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Json(r).at("messages").at(0), "Too many levels: one tenant holds at most 500");
  };
  refused();
  EXPECT_EQ(Call("DELETE", "/user-levels/" + std::to_string(last), "", tenant).status, 200);
  refused();
  // The body refused twice above succeeds under another key, so the refusal came from the tenant's
  // count and not from the body.
  Create(more, key_);
}

}  // namespace

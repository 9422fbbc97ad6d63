// /users (directory) and /clients over real HTTP, with the identity stand-in and PostgreSQL:
// accounts created in both places, the acting user, both update forms, soft deletes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include <boost/json.hpp>

#include "clients/identity_client.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

using testsupport::Unique;

class Directory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("directory"));
    server_ = new TestServer(cfg);
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    level_ = CreateLevel(key_, "editor");
    other_level_ = CreateLevel(other_, "theirs");
    // The administrator ranks above the editors it makes and changes.
    admin_ = testsupport::CreateAccount(*server_, key_, CreateLevel(key_, "chief", 1));
  }
  static void TearDownTestSuite() { delete server_; }

  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& token = server_->Staff(), const std::string& key = key_) {
    Request r{.method = method, .path = path, .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    if (!token.empty()) r.headers.push_back({"Authorization", token});
    return server_->Send(r);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }

  static int64_t CreateLevel(const std::string& key, const std::string& alias, int number = 3) {
    auto r = Call("POST", "/user-levels",
                  R"({"name":"Level","aliasName":")" + alias + R"(","levelNumber":)" + std::to_string(number) +
                      R"(,"isActive":true})",
                  server_->Staff(), key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }
  static std::string UserBody(const std::string& username, int64_t level, const std::string& extra = "") {
    return R"({"username":")" + username + R"(","email":")" + username + R"(@example.test","fullname":"Full )" +
           username + R"(","userLevelId":)" + std::to_string(level) + R"(,"userRoleId":2,"password":"Secret-1")" +
           extra + "}";
  }
  // Creates a user, signed in as the tenant's administrator unless `token` names another; returns
  // the stored record.
  static boost::json::object CreateUser(const std::string& username, const std::string& extra = "",
                                        const std::string& token = admin_.bearer) {
    auto r = Call("POST", "/users", UserBody(username, level_, extra), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").as_object();
  }
  static std::string Bearer(const std::string& username, const std::string& password = "Secret-1") {
    return "Bearer " + clients::KeycloakConfig(server_->cfg()).Login(username, password).access_token;
  }

  static TestServer* server_;
  static std::string key_, other_;
  static int64_t level_, other_level_;
  static testsupport::Account admin_;
};
TestServer* Directory::server_ = nullptr;
std::string Directory::key_, Directory::other_;
int64_t Directory::level_ = 0, Directory::other_level_ = 0;
testsupport::Account Directory::admin_;

TEST_F(Directory, CreateStoresTheRowAndTheIdentityAccount) {
  auto name = Unique("ann");
  auto data = CreateUser(name);
  EXPECT_FALSE(data.at("keycloak_id").as_string().empty());
  EXPECT_EQ(data.at("status_id"), 1);
  EXPECT_EQ(data.at("is_email_updated"), false);
  EXPECT_EQ(data.at("is_active"), true);
  EXPECT_TRUE(data.at("temp_password").is_null());
  EXPECT_EQ(data.at("created_by_id"), admin_.id);
  EXPECT_EQ(data.at("client_id"), boost::json::value(key_));
  EXPECT_FALSE(data.contains("password"));
  // The account signs in at the identity server, and its token names the user.
  auto info = Json(Call("GET", "/users/info", "", Bearer(name)));
  EXPECT_EQ(info.at("messages").at(0), "Users successfully retrieve");
  EXPECT_EQ(info.at("data").at("username"), boost::json::value(name));
  EXPECT_EQ(info.at("data").at("userLevelGroup"), "editor");
  // The creator is the acting user.
  auto second = CreateUser(Unique("bob"), "", Bearer(name));
  EXPECT_EQ(second.at("created_by_id"), data.at("id"));
}

TEST_F(Directory, CreateRefusals) {
  auto r = Call("POST", "/users", UserBody("Upper", level_), admin_.bearer);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(Json(r).at("messages").at(0).at("Username"), "Username must be a lowercase string");
  r = Call("POST", "/users", UserBody(Unique("zero"), 0), admin_.bearer);
  EXPECT_EQ(Json(r).at("messages").at(0).at("UserLevelId"), "UserLevelId is a required field");

  // A level outside the tenant is refused before any identity account exists, so the same
  // user name can be created once the level is right.
  auto name = Unique("lev");
  r = Call("POST", "/users", UserBody(name, other_level_), admin_.bearer);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json(r).at("messages").at(0), "record not found");
  CreateUser(name);
  // A taken user name is refused by the identity server.
  r = Call("POST", "/users", UserBody(name, level_), admin_.bearer);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json(r).at("messages").at(0), "Oh no!, failed to create user :(");
}

TEST_F(Directory, ListFiltersAndMapsLevelGroups) {
  auto tag = Unique("flt");
  CreateUser(tag + "xaby", R"(,"phoneNumber":"555")");
  CreateUser(tag + "abc");
  auto list = Json(Call("GET", "/users?username=" + tag + "&sortBy=username&sort=asc&userRoleId=abc"));
  ASSERT_EQ(list.at("data").as_array().size(), 2u) << list;
  EXPECT_EQ(list.at("data").at(0).at("username"), boost::json::value(tag + "abc"));
  EXPECT_EQ(list.at("data").at(0).at("userLevelGroup"), "editor");
  EXPECT_EQ(list.at("meta").at("count"), 2);
  EXPECT_EQ(Json(Call("GET", "/users?username=" + tag + "&phoneNumber=555")).at("data").as_array().size(), 1u);
  EXPECT_TRUE(Json(Call("GET", "/users?email=" + tag)).at("data").is_null());  // e-mail matches exactly
  EXPECT_TRUE(Json(Call("GET", "/users?username=" + tag + "&statusId=2")).at("data").is_null());
  // Another tenant sees none of them.
  EXPECT_TRUE(Json(Call("GET", "/users?username=" + tag, "", server_->Staff(), other_)).at("data").is_null());
}

TEST_F(Directory, UpdateIsWholeRecordAndPassesTheNewNameOn) {
  auto name = Unique("upd");
  auto created = CreateUser(name, R"(,"phoneNumber":"555","address":"Street 1")");
  auto id = std::to_string(created.at("id").as_int64());
  auto renamed = name + "r";
  auto r = Call("PUT", "/users/" + id, UserBody(renamed, level_, R"(,"address":"Street 2")"), admin_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("messages").at(0), "Users successfully updated");
  auto shown = Json(Call("GET", "/users/detail/" + id)).at("data");
  EXPECT_EQ(shown.at("username"), boost::json::value(renamed));
  EXPECT_EQ(shown.at("address"), "Street 2");
  EXPECT_TRUE(shown.at("phoneNumber").is_null());
  EXPECT_TRUE(shown.at("statusId").is_null());
  EXPECT_EQ(shown.at("keycloakId"), created.at("keycloak_id"));
  EXPECT_EQ(shown.at("isActive"), true);
  EXPECT_EQ(shown.at("createdAt"), created.at("created_at"));
  // Sign-in follows the new user name.
  EXPECT_NO_THROW(Bearer(renamed));
  EXPECT_EQ(Json(Call("GET", "/users/username/" + renamed)).at("data").at("id"), created.at("id"));
}

TEST_F(Directory, DeleteIsSoftAndEndsTheAccount) {
  auto name = Unique("del");
  auto created = CreateUser(name);
  auto token = Bearer(name);
  auto id = std::to_string(created.at("id").as_int64());
  EXPECT_EQ(Json(Call("DELETE", "/users/" + id, "", admin_.bearer)).at("messages").at(0), "Users successfully deleted");
  auto shown = Json(Call("GET", "/users/detail/" + id)).at("data");
  EXPECT_EQ(shown.at("isActive"), false);
  EXPECT_TRUE(Json(Call("GET", "/users?username=" + name)).at("data").is_null());
  // Its still-valid token names no acting user, and it can no longer sign in.
  const auto info = Call("GET", "/users/info", "", token);
  EXPECT_EQ(info.status, 401) << info.body;
  EXPECT_EQ(Json(info).at("messages").at(0), "user not found from auth token");
  EXPECT_THROW(Bearer(name), std::runtime_error);
}

// Who may change or delete whom: the lowest-level user must not take over the administrator's
// account (changing its e-mail would send them its reset code), nor make or lift an account above
// itself.
TEST_F(Directory, AccountsAreChangedOnlyFromAbove) {
  const int64_t top = CreateLevel(key_, "top", 1), mid = CreateLevel(key_, "mid", 2), low = level_;  // 3
  enum Actor { kSelf, kTop, kMid, kLow, kRoot };
  std::map<Actor, testsupport::Account> actors{{kTop, testsupport::CreateAccount(*server_, key_, top)},
                                               {kMid, testsupport::CreateAccount(*server_, key_, mid)},
                                               {kLow, testsupport::CreateAccount(*server_, key_, low)},
                                               {kRoot, testsupport::CreateAccount(*server_, "", low)}};
  const std::string not_above = "only a user of a higher level may change this user";
  const std::string above_own = "cannot give a user a level higher than your own";
  const std::string own_rank = "a user cannot raise their own level or change their own role";
  struct Case {
    const char* name;
    Actor actor;
    std::string method;     // PUT or DELETE of an account at `target` (kSelf: the actor's own), or POST
    int64_t target, level;  // the account's level, and the level (PUT, POST) the body gives
    int role;               // the role the body gives; accounts start with role 1
    int status;
    std::string message;  // on refusal
  };
  const std::vector<Case> cases = {
      {"lower changes higher", kLow, "PUT", mid, mid, 1, 403, not_above},
      {"lower deletes higher", kLow, "DELETE", top, 0, 0, 403, not_above},
      {"same level changes another", kMid, "PUT", mid, mid, 1, 403, not_above},
      {"same level deletes another", kMid, "DELETE", mid, 0, 0, 403, not_above},
      {"higher changes lower", kMid, "PUT", low, low, 2, 200, ""},
      {"higher lifts lower to its own level", kMid, "PUT", low, mid, 1, 200, ""},
      {"higher lifts lower above itself", kMid, "PUT", low, top, 1, 403, above_own},
      {"higher deletes lower", kTop, "DELETE", low, 0, 0, 200, ""},
      {"self update", kSelf, "PUT", mid, mid, 1, 200, ""},
      {"self lowers own level", kSelf, "PUT", mid, low, 1, 200, ""},
      {"self raises own level", kSelf, "PUT", mid, top, 1, 403, own_rank},
      {"self changes own role", kSelf, "PUT", mid, mid, 2, 403, own_rank},
      {"no-tenant user changes the top", kRoot, "PUT", top, top, 2, 200, ""},
      {"no-tenant user deletes the top", kRoot, "DELETE", top, 0, 0, 200, ""},
      {"create at own level", kMid, "POST", 0, mid, 1, 200, ""},
      {"create above own level", kLow, "POST", 0, top, 1, 403, above_own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.method == "POST") {
      const auto name = Unique("made");
      auto r = Call("POST", "/users", UserBody(name, c.level), actors[c.actor].bearer);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status != 200) {
        EXPECT_EQ(Json(r).at("messages").at(0), boost::json::value(c.message));
      }
      EXPECT_EQ(Call("GET", "/users/username/" + name).status, c.status == 200 ? 200 : 500);
      continue;
    }
    const auto target = testsupport::CreateAccount(*server_, key_, c.target);
    const auto& actor = c.actor == kSelf ? target : actors[c.actor];
    const auto path = "/users/" + std::to_string(target.id);
    // The same name, a new e-mail, the case's level and role.
    const auto body = R"({"username":")" + target.username + R"(","email":"new-)" + target.username +
                      R"(@example.test","fullname":"F","userLevelId":)" + std::to_string(c.level) +
                      R"(,"userRoleId":)" + std::to_string(c.role) + "}";
    auto r = Call(c.method, path, c.method == "PUT" ? body : "", actor.bearer);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(Json(r).at("messages").at(0), boost::json::value(c.message));
    }

    const auto shown = Json(Call("GET", "/users/detail/" + std::to_string(target.id))).at("data");
    const bool changed = c.status == 200 && c.method == "PUT", deleted = c.status == 200 && c.method == "DELETE";
    EXPECT_EQ(shown.at("email"), boost::json::value((changed ? "new-" : "") + target.username + "@example.test"));
    EXPECT_EQ(shown.at("userLevelId"), changed ? c.level : c.target);
    EXPECT_EQ(shown.at("isActive"), !deleted);
  }
}

TEST_F(Directory, TokensThatNameNoActingUser) {
  auto name = Unique("tok");
  CreateUser(name);
  auto bearer = Bearer(name);
  auto token = bearer.substr(7);
  struct Case {
    std::string name, header;
  } cases[] = {
      {"lower-case bearer", "bearer " + token},
      {"two blanks", "Bearer  " + token},
      {"garbage", "Bearer abc.def.ghi"},
      {"tampered payload",
       "Bearer " + token.substr(0, token.find('.') + 1) + "eyJzdWIiOiJ4In0" + token.substr(token.rfind('.'))},
  };
  const auto nobody = [](const HttpResponse& r, const std::string& what) {
    EXPECT_EQ(r.status, 401) << what << ": " << r.body;
    EXPECT_EQ(Json(r).at("messages").at(0), "user not found from auth token") << what;
    EXPECT_FALSE(Json(r).as_object().contains("data")) << what;
  };
  for (const auto& c : cases) nobody(Call("GET", "/users/info", "", c.header), c.name);
  EXPECT_FALSE(Json(Call("GET", "/users/info", "", bearer)).at("data").is_null());
  // The token alone: the user of another tenant is nobody here.
  nobody(Call("GET", "/users/info", "", bearer, other_), "another tenant's key");
  nobody(Call("GET", "/users/info", "", ""), "no token");
}

TEST_F(Directory, PathIdsAndMissingUsers) {
  EXPECT_EQ(Call("GET", "/users/detail/abc").status, 500);
  auto r = Call("GET", "/users/detail/999999");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json(r).at("messages").at(0), "record not found");
}

TEST_F(Directory, Tenants) {
  auto name = Unique("ten");
  CreateUser(name);
  auto token = Bearer(name);
  auto me = Json(Call("GET", "/users/info", "", token)).at("data").at("id");

  // Creation needs an acting user and ignores the body's creator.
  auto r = Call("POST", "/clients", R"({"name":"Acme"})", "", "");
  EXPECT_EQ(r.status, 401);
  r = Call("POST", "/clients", R"({"name":"Acme )" + name + R"(","createdById":99})", token, "");
  ASSERT_EQ(r.status, 200) << r.body;
  auto created = Json(r).at("data");
  EXPECT_EQ(created.at("created_by_id"), me);
  EXPECT_EQ(created.at("is_active"), true);
  auto id = std::string(created.at("id").as_string());

  // The new key passes the tenant check.
  EXPECT_EQ(server_->Get("/ping", {{"X-Client-Key", id}}).status, 200);

  // Update: the creator changes only when the body names one. A tenant is administered by its
  // own users or by a user of no tenant.
  auto root = testsupport::CreateAccount(*server_, "", level_).bearer;
  const auto creator = testsupport::CreateAccount(*server_, "", level_).id;
  EXPECT_EQ(Call("PUT", "/clients/" + id, R"({"name":"Renamed )" + name + R"(","createdById":99999})", root, "").status,
            500);  // no such user
  EXPECT_EQ(Call("PUT", "/clients/" + id,
                 R"({"name":"Renamed )" + name + R"(","createdById":)" + std::to_string(creator) + "}", root, "")
                .status,
            200);
  auto shown = Json(Call("GET", "/clients/" + id, "", root, "")).at("data");
  EXPECT_EQ(shown.at("name"), boost::json::value("Renamed " + name));
  EXPECT_EQ(shown.at("createdById"), creator);
  Call("PUT", "/clients/" + id, R"({"name":"Again )" + name + R"("})", root, "");
  EXPECT_EQ(Json(Call("GET", "/clients/" + id, "", root, "")).at("data").at("createdById"), creator);
  // An update of a key with no row is a success that stores nothing.
  EXPECT_EQ(Call("PUT", "/clients/6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b", R"({"name":"x"})", root, "").status, 200);

  // List filters, then delete.
  auto list = Json(Call("GET", "/clients?name=AGAIN%20" + name.substr(0, 3) + "&createdById=abc", "", root, ""));
  EXPECT_FALSE(list.at("data").is_null()) << list;
  EXPECT_EQ(Json(Call("DELETE", "/clients/" + id, "", root, "")).at("messages").at(0), "Clients successfully deleted");
  EXPECT_EQ(Json(Call("GET", "/clients/" + id, "", root, "")).at("data").at("isActive"), false);
  EXPECT_EQ(Call("DELETE", "/clients/" + id, "", root, "").status, 200);
  EXPECT_TRUE(Json(Call("GET", "/clients?name=Again%20" + name, "", root, "")).at("data").is_null());
  EXPECT_EQ(server_->Get("/ping", {{"X-Client-Key", id}}).status, 401);

  EXPECT_EQ(Call("GET", "/clients/not-a-uuid", "", root, "").status, 500);
}

// A tenant ended by its top level is brought back by a user of no tenant; the tenant's own users
// may end it only through the delete and never bring it back, and a key without a tenant is not
// "successfully" brought back.
TEST_F(Directory, AnEndedTenantIsBroughtBackByAUserOfNoTenant) {
  const auto tenant = testsupport::CreateTenant(server_->database());
  const auto top =
      testsupport::CreateAccount(*server_, tenant, testsupport::InsertLevel(server_->database(), tenant, 1));
  const auto root = testsupport::CreateAccount(*server_, "", level_).bearer;
  const auto path = "/clients/" + tenant;
  const auto open = [&] { return server_->Get("/ping", {{"X-Client-Key", tenant}}).status == 200; };
  const auto active = [&] { return Json(Call("GET", path, "", root, "")).at("data").at("isActive"); };
  ASSERT_TRUE(open());

  EXPECT_EQ(Call("DELETE", path, "", top.bearer, "").status, 200);
  EXPECT_FALSE(open());

  struct Case {
    const char* what;
    std::string body, token;
    int status;
    bool active_after;
  } cases[] = {
      {"its own top level brings it back", R"({"name":"Back","isActive":true})", top.bearer, 403, false},
      {"without isActive nothing changes", R"({"name":"Back"})", root, 200, false},
      {"a user of no tenant brings it back", R"({"name":"Back","isActive":true})", root, 200, true},
      {"its own top level ends it through the update", R"({"name":"Back","isActive":false})", top.bearer, 403, true},
      {"a user of no tenant ends it", R"({"name":"Back","isActive":false})", root, 200, false},
      {"and brings it back again", R"({"name":"Again","isActive":true})", root, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Call("PUT", path, c.body, c.token, "");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(Json(r).at("messages").at(0), "only a user of no tenant may change whether a tenant is active");
    }
    EXPECT_EQ(active(), c.active_after);
    EXPECT_EQ(open(), c.active_after);
  }
  // The key opens the tenant's routes again, for its users too.
  EXPECT_EQ(Call("GET", "/users/info", "", top.bearer, tenant).status, 200);
  EXPECT_EQ(Json(Call("GET", path, "", root, "")).at("data").at("name"), "Again");

  // A key without a tenant is not brought back "successfully".
  const auto ghost =
      Call("PUT", "/clients/6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5c", R"({"name":"x","isActive":true})", root, "");
  EXPECT_EQ(ghost.status, 500);
  EXPECT_EQ(Json(ghost).at("messages").at(0), "record not found");
}

}  // namespace

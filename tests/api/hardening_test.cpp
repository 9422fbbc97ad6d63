// What a careless or hostile client sends, over real HTTP with PostgreSQL and the stand-ins: text
// with NUL characters, secrets in form bodies, numbers beyond their columns, guessing of
// passwords and codes, account administration without a signed-in user, and the public viewer
// routes' exemption from the tenant key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <regex>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/middleware/client.hpp"
#include "support/support.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

using testsupport::Unique;

class Hardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("hardening"));
    cfg.app.frontend_url = "https://front.example";
    // The tests' connections stand for a proxy's, whose X-Forwarded-For names the client.
    cfg.app.trusted_proxies = {"127.0.0.1"};
    // A public file viewer, registered the way the upload modules register theirs.
    server_ = new TestServer(cfg, {"-migrate"}, [](web::App& app, db::Database&) {
      app.Get(
          "/files/viewer/:filename", [](web::Ctx& c) { c.SendString("file " + c.Params("filename")); },
          middleware::kNoTenantKey, web::Access::Public);
    });
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    level_ = CreateLevel(key_);
    other_level_ = CreateLevel(other_);
    // The administrator ranks above the accounts it changes.
    admin_ = testsupport::CreateAccount(*server_, key_, CreateLevel(key_, 1));
    outsider_ = testsupport::CreateAccount(*server_, other_, other_level_);
    root_ = testsupport::CreateAccount(*server_, "", level_);
  }
  static void TearDownTestSuite() { delete server_; }

  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           Headers headers = {}, const std::string& type = "application/json") {
    Request r{.method = method, .path = path, .headers = std::move(headers), .body = body};
    r.headers.push_back({"X-Client-Key", key_});
    if (!body.empty()) r.headers.push_back({"Content-Type", type});
    return server_->Send(r);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) {
    const auto m = Json(r).at("messages").at(0);
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }
  // Made by a user of no tenant, who may create a level of any number.
  static int64_t CreateLevel(const std::string& key, int number = 2) {
    Request r{
        .method = "POST",
        .path = "/user-levels",
        .headers = {{"X-Client-Key", key}, {"Content-Type", "application/json"}, {"Authorization", server_->Staff()}},
        .body =
            R"({"name":"Level","aliasName":"lvl","levelNumber":)" + std::to_string(number) + R"(,"isActive":true})"};
    return boost::json::parse(server_->Send(r).body).at("data").at("id").as_int64();
  }
  static std::string UserBody(const std::string& username, const std::string& level, const std::string& role = "2") {
    return R"({"username":")" + username + R"(","email":")" + Unique("m") +
           R"(@example.test","fullname":"F","userLevelId":)" + level + R"(,"userRoleId":)" + role +
           R"(,"password":"Secret-1"})";
  }
  static int64_t Users() { return server_->database().Exec("SELECT count(*) FROM users")[0][0].as<int64_t>(); }
  static std::string Column(const std::string& sql, const std::string& param) {
    auto rows = server_->database().Exec(sql, {param});
    return rows.empty() || rows[0][0].is_null() ? std::string() : rows[0][0].c_str();
  }

  static TestServer* server_;
  static std::string key_, other_;
  static int64_t level_, other_level_;
  static testsupport::Account admin_, outsider_, root_;
};
TestServer* Hardening::server_ = nullptr;
std::string Hardening::key_, Hardening::other_;
int64_t Hardening::level_ = 0, Hardening::other_level_ = 0;
testsupport::Account Hardening::admin_, Hardening::outsider_, Hardening::root_;

TEST_F(Hardening, TextWithNulIsRefusedBeforeAnythingIsWrittenOrSent) {
  const Headers admin{{"Authorization", admin_.bearer}};
  // The name of an existing user with a NUL after it would reach the identity server and
  // PostgreSQL as that same name.
  const std::string taken = admin_.username;
  const std::string multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\n" + taken +
                                std::string(1, '\0') + "x\r\n--XyZ--\r\n";
  struct Case {
    std::string name, method, path, body, type;
    int status;
    std::string message;
  } cases[] = {
      {"json value", "POST", "/users", UserBody(taken + "\\u0000x", std::to_string(level_)), "application/json", 422,
       R"({"Username":"Username must not contain NUL characters"})"},
      {"form value", "POST", "/users/forgot-password", "username=" + taken + "%00x",
       "application/x-www-form-urlencoded", 422, R"({"Username":"Username must not contain NUL characters"})"},
      {"multipart value", "POST", "/users/forgot-password", multipart, "multipart/form-data; boundary=XyZ", 422,
       R"({"Username":"Username must not contain NUL characters"})"},
      {"path value", "GET", "/users/username/" + taken + "%00x", "", "", 400,
       "path parameter \"username\" must not contain NUL characters"},
      {"query value", "GET", "/users?username=" + taken + "%00", "", "", 400,
       "query parameter \"username\" must not contain NUL characters"},
  };
  auto codes = [] { return server_->database().Exec("SELECT count(*) FROM forgot_passwords")[0][0].as<int64_t>(); };
  // Mail to that user's address is the sign of a request that got through (other processes mail
  // the same stand-in).
  const auto mails = [&] {
    size_t n = 0;
    for (const auto& m : testsupport::ReadMail()) n += m.to.find(taken + "@") != std::string::npos;
    return n;
  };
  const auto users = Users(), reset_codes = codes();
  const auto mailed = mails();
  for (const auto& c : cases) {
    auto r = Call(c.method, c.path, c.body, admin, c.type);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(Message(r), c.message) << c.name;
  }
  EXPECT_EQ(Users(), users);
  EXPECT_EQ(codes(), reset_codes);
  EXPECT_EQ(mails(), mailed);
}

TEST_F(Hardening, SecretsInEveryBodyFormatAreBlankedInTheAuditTrail) {
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nann\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2-multipart\r\n--XyZ--\r\n";
  struct Case {
    std::string path, body, type, secret;
  } cases[] = {
      {"/users/login?c=1", "username=ann&password=hunter2-form", "application/x-www-form-urlencoded", "hunter2-form"},
      {"/users/login?c=2", multipart, "multipart/form-data; boundary=XyZ", "hunter2-multipart"},
      {"/users/otp-validation?c=3", R"({"email":"a@example.test","OTPCODE":"918273"})", "application/json", "918273"},
      {"/users/reset-password?c=4", "userId=x&CodeRequest=56473829&password=p&confirmPassword=p",
       "application/x-www-form-urlencoded", "56473829"},
  };
  for (const auto& c : cases) Call("POST", c.path, c.body, {}, c.type);
  server_->DrainAudit();
  for (const auto& c : cases) {
    auto stored = Column("SELECT request_body FROM audit_trails WHERE path = $1", c.path);
    EXPECT_FALSE(stored.empty()) << c.path;
    EXPECT_EQ(stored.find(c.secret), std::string::npos) << c.path << ": " << stored;
  }
}

TEST_F(Hardening, OnlyTheViewerRoutesNeedNoTenantKey) {
  auto bare = [](const std::string& method, const std::string& path) {
    return server_->Send(Request{.method = method, .path = path});
  };
  auto r = bare("GET", "/files/viewer/a.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "file a.png");
  EXPECT_EQ(bare("HEAD", "/files/viewer/a.png").status, 200);
  // Ordinary routes whose parameter reads "viewer", and other methods on a viewer's path.
  for (const char* path : {"/users/username/viewer", "/users/username/viewer/", "/users/detail/viewer", "/x/viewer/y",
                           "/users/viewer/viewer"}) {
    r = bare("GET", path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(Message(r), "Client Key is required in header: X-Client-Key") << path;
  }
  EXPECT_EQ(bare("POST", "/files/viewer/a.png").status, 400);
}

TEST_F(Hardening, NumbersBeyondTheirColumnAreRefused) {
  const Headers admin{{"Authorization", admin_.bearer}};
  const auto users = Users();
  struct Case {
    std::string name, body;
    std::string message;
  } bodies[] = {
      {"level beyond int4", UserBody(Unique("rng"), "4294967295"),
       R"({"UserLevelId":"UserLevelId must be 2147483647 or less"})"},
      {"role just beyond", UserBody(Unique("rng"), std::to_string(level_), "2147483648"),
       R"({"UserRoleId":"UserRoleId must be 2147483647 or less"})"},
      {"negative", UserBody(Unique("rng"), "-1"), R"({"UserLevelId":"UserLevelId must be 0 or greater"})"},
  };
  for (const auto& c : bodies) {
    auto r = Call("POST", "/users", c.body, admin);
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.body;
    EXPECT_EQ(Message(r), c.message) << c.name;
  }
  EXPECT_EQ(Users(), users);

  for (const char* id : {"2147483648", "4294967295", "4294967296", "99999999999999999999999"}) {
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{"GET", "/users/detail/"}, {"DELETE", "/users/"}}) {
      auto r = Call(method, path + id, "", admin);
      EXPECT_EQ(r.status, 500) << method << " " << id;
      EXPECT_EQ(Message(r), "record not found") << method << " " << id;
    }
  }
}

TEST_F(Hardening, AWrongOneTimeCodeCountsAgainstItsCodeUntilItIsVoid) {
  auto email = Unique("otp") + "@example.test";
  auto other = Unique("otp") + "@example.test";
  const Headers from{{"X-Forwarded-For", "198.51.100.10"}};
  std::map<std::string, std::string> codes;
  for (const auto& address : {email, other}) {
    ASSERT_EQ(Call("POST", "/users/otp-request", R"({"email":")" + address + R"("})").status, 200);
    std::smatch m;
    std::string html;
    for (const auto& mail : testsupport::ReadMail())
      if (mail.to.find(address) != std::string::npos) html = mail.html;
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<b>([0-9]{6})</b>")));
    codes[address] = m[1].str();
  }
  auto check = [&](const std::string& address, const std::string& code) {
    return Call("POST", "/users/otp-validation", R"({"email":")" + address + R"(","otpCode":")" + code + R"("})", from);
  };
  auto wrong = codes[email] == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Message(check(email, wrong)), "OTP is not valid");
  // Void now, even with the right code; the other address's code still passes.
  EXPECT_EQ(Message(check(email, codes[email])), "OTP is not valid");
  EXPECT_EQ(check(other, codes[other]).status, 200);
}

TEST_F(Hardening, ResetCodesAreReplacedByANewRequestAndExpire) {
  auto account = testsupport::CreateAccount(*server_, key_, level_);
  auto request_code = [&] {
    EXPECT_EQ(Call("POST", "/users/forgot-password", R"({"username":")" + account.username + R"("})").status, 200);
    std::string html;
    for (const auto& mail : testsupport::ReadMail())
      if (mail.to.find(account.username + "@") != std::string::npos) html = mail.html;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(html, m, std::regex("code=([0-9]{8})")));
    return m[1].str();
  };
  auto reset = [&](const std::string& code) {
    return Call("POST", "/users/reset-password",
                R"({"codeRequest":")" + code + R"(","userId":")" + account.keycloak_id +
                    R"(","password":"Secret-9","confirmPassword":"Secret-9"})");
  };
  auto first = request_code();
  auto second = request_code();
  if (first != second) {
    EXPECT_EQ(Message(reset(first)), "Invalid Request");
  }
  // A code older than an hour is spent.
  server_->database().Exec(
      "UPDATE forgot_passwords SET created_at = now() - interval '61 minutes' WHERE keycloak_id = $1",
      {account.keycloak_id});
  EXPECT_EQ(Message(reset(second)), "Invalid Request");
  auto third = request_code();
  EXPECT_EQ(reset(third).status, 200);
}

// Guessing is refused per account from an address and per address, never for the account as a
// whole: anyone who knows a user name could otherwise lock its owner out.
TEST_F(Hardening, RepeatedFailuresAreRefusedPerAccountFromAnAddressAndPerAddress) {
  auto target = testsupport::CreateAccount(*server_, key_, level_);
  auto bystander = testsupport::CreateAccount(*server_, key_, level_);
  auto login = [](const std::string& user, const std::string& password, const std::string& address) {
    return server_->Send(Request{.method = "POST",
                                 .path = "/users/login",
                                 .headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}},
                                 .body = R"({"username":")" + user + R"(","password":")" + password + R"("})"});
  };
  // Ten wrong passwords for one account from one address: the account is refused from there, even
  // with its right password, and so is its e-mail check.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login(target.username, "wrong", "192.0.2.1").status, 401);
  auto r = login(target.username, "Secret-1", "192.0.2.1");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(Message(r), "Too many failed attempts, try again later");
  r = Call("POST", "/users/email-validation", R"({"username":")" + target.username + R"(","password":"Secret-1"})",
           {{"X-Forwarded-For", "192.0.2.1"}});
  EXPECT_EQ(r.status, 429);
  // Its owner signs in from another address, another account from the guessing address; the
  // owner's success clears nothing of the guessing address's count.
  r = login(target.username, "Secret-1", "198.51.100.7");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(login(bystander.username, "Secret-1", "192.0.2.1").status, 200);
  EXPECT_EQ(login(target.username, "Secret-1", "192.0.2.1").status, 429);

  // Ten wrong passwords from ten addresses reach the account's own bound, which only slows its
  // checks: the right password still signs in, from one of those addresses too.
  auto spread = testsupport::CreateAccount(*server_, key_, level_);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(login(spread.username, "wrong", "192.0.2." + std::to_string(20 + i)).status, 401);
  r = login(spread.username, "Secret-1", "192.0.2.20");
  EXPECT_EQ(r.status, 200) << r.body;

  // Fifty failures from one address, each for another name: that address is refused for every
  // account, other addresses are not.
  for (int i = 0; i < 50; ++i) login(Unique("ghost"), "wrong", "203.0.113.50");
  EXPECT_EQ(login(bystander.username, "Secret-1", "203.0.113.50").status, 429);
  EXPECT_EQ(login(bystander.username, "Secret-1", "203.0.113.51").status, 200);
}

TEST_F(Hardening, AccountAdministrationNeedsASignedInUserOfTheTenant) {
  auto victim = testsupport::CreateAccount(*server_, key_, level_);
  const auto id = std::to_string(victim.id);
  const auto tenant = testsupport::CreateTenant(server_->database());
  // Nobody and a forged token are nobody everywhere. Another tenant's user is nobody under this
  // tenant's key; the tenants' routes take no key, so there it is a signed-in user refused the
  // change of a tenant not its own.
  const std::string nobody = "user not found from auth token";
  const std::string not_theirs = "a tenant is changed only by its own users or a user of no tenant";
  struct Case {
    std::string method, path, body;
    int outsider_status;
    std::string outsider_message;
  } routes[] = {
      {"POST", "/users", UserBody(Unique("anon"), std::to_string(level_)), 401, nobody},
      {"PUT", "/users/" + id, UserBody(victim.username, std::to_string(level_)), 401, nobody},
      {"DELETE", "/users/" + id, "", 401, nobody},
      {"PUT", "/clients/" + tenant, R"({"name":"taken over"})", 403, not_theirs},
      {"DELETE", "/clients/" + tenant, "", 403, not_theirs},
  };
  const std::string anonymous, forged = "Bearer abc.def.ghi";
  for (const auto& c : routes) {
    for (const std::string* token : {&anonymous, &forged, static_cast<const std::string*>(&outsider_.bearer)}) {
      const bool outsider = token == &outsider_.bearer;
      Headers headers;
      if (!token->empty()) headers.push_back({"Authorization", *token});
      auto r = Call(c.method, c.path, c.body, headers);
      EXPECT_EQ(r.status, outsider ? c.outsider_status : 401) << c.method << " " << c.path << " as " << *token;
      EXPECT_EQ(Message(r), outsider ? c.outsider_message : nobody) << c.method << " " << c.path;
    }
  }
  auto r = server_->Send(Request{.method = "POST",
                                 .path = "/clients",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = R"({"name":"anonymous"})"});
  EXPECT_EQ(r.status, 401);
  // Nothing changed: the account is intact and the tenant active.
  EXPECT_EQ(Column("SELECT email FROM users WHERE id = $1", id), victim.username + "@example.test");
  EXPECT_EQ(Column("SELECT is_active::text FROM users WHERE id = $1", id), "true");
  EXPECT_EQ(Column("SELECT name FROM clients WHERE id = $1", tenant), "Tenant");
  EXPECT_EQ(server_->Get("/ping", {{"X-Client-Key", tenant}}).status, 200);

  // The tenant's own user and a user of no tenant may.
  EXPECT_EQ(
      Call("PUT", "/users/" + id, UserBody(victim.username, std::to_string(level_)), {{"Authorization", admin_.bearer}})
          .status,
      200);
  EXPECT_EQ(Call("DELETE", "/users/" + id, "", {{"Authorization", root_.bearer}}).status, 200);
  EXPECT_EQ(Call("PUT", "/clients/" + tenant, R"({"name":"renamed"})", {{"Authorization", root_.bearer}}).status, 200);
}

TEST_F(Hardening, AnUpdateRefusesALevelOfAnotherTenant) {
  auto account = testsupport::CreateAccount(*server_, key_, level_);
  const auto id = std::to_string(account.id);
  auto r = Call("PUT", "/users/" + id, UserBody(account.username, std::to_string(other_level_)),
                {{"Authorization", admin_.bearer}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
  EXPECT_EQ(Column("SELECT user_level_id::text FROM users WHERE id = $1", id), std::to_string(level_));
}

}  // namespace

// Account recovery and sign-in at their edges, over real HTTP with the identity and mail stand-ins:
// mails bounded per recipient, per client address and (reset requests) per account; codes spent by
// their use; unknown accounts answered as known ones; an ended tenant's users refused at sign-in;
// and an identity server that cannot be asked answered as an outage.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/boot/webserver.hpp"
#include "app/database/database.hpp"
#include "app/module/users/module.hpp"
#include "support/support.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;
using testsupport::Unique;

namespace {

constexpr char kRecoveryTokenKey[] = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";

// The mails delivered to `address`, oldest first (other processes mail the same stand-in, each to
// addresses of its own).
std::vector<testsupport::Mail> MailsTo(const std::string& address) {
  std::vector<testsupport::Mail> out;
  for (auto& m : testsupport::ReadMail())
    if (m.to.find(address) != std::string::npos) out.push_back(std::move(m));
  return out;
}

// The digits in the last mail to `address`: a one-time code (<b>123456</b>) or a reset link's code.
std::string LastCode(const std::string& address) {
  const auto mails = MailsTo(address);
  std::smatch m;
  if (mails.empty() || !std::regex_search(mails.back().html, m, std::regex("<b>([0-9]{6})</b>|code=([0-9]{8})")))
    return "";
  return m[1].matched ? m[1].str() : m[2].str();
}

class Recovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("recovery"));
    cfg.app.local_token_key = kRecoveryTokenKey;
    cfg.app.frontend_url = "https://front.example";
    // The tests' connections stand for a proxy's, whose X-Forwarded-For names the client: each
    // case asks from addresses of its own.
    cfg.app.trusted_proxies = {"127.0.0.1"};
    cfg.limits.mails_per_recipient = 2;
    cfg.limits.mails_per_address = 6;
    cfg.limits.resets_per_account = 3;
    server_ = new TestServer(cfg);
    key_ = testsupport::CreateTenant(server_->database());
    level_ = testsupport::InsertLevel(server_->database(), key_, 3);
  }
  static void TearDownTestSuite() { delete server_; }

  // A request from the client at `from` (a documentation address) under the tenant `key`.
  static HttpResponse Post(const std::string& path, const std::string& body, const std::string& from,
                           const std::string& key = key_) {
    Request r{.method = "POST",
              .path = path,
              .headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", from}},
              .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    return server_->Send(r);
  }
  // A client address no other test of this process uses.
  static std::string Address() {
    static int next = 0;
    ++next;
    return "10." + std::to_string(next / 250) + "." + std::to_string(next % 250) + ".1";
  }
  static std::string Credentials(const std::string& user, const std::string& password = "Secret-1") {
    return boost::json::serialize(boost::json::object{{"username", user}, {"password", password}});
  }
  static int64_t Rows(const std::string& sql, const std::string& param) {
    return server_->database().Exec(sql, {param})[0][0].as<int64_t>();
  }

  static TestServer* server_;
  static std::string key_;
  static int64_t level_;
};
TestServer* Recovery::server_ = nullptr;
std::string Recovery::key_;
int64_t Recovery::level_ = 0;

// Every route that mails: beyond the recipient's bound 429 and no mail, whoever asks.
TEST_F(Recovery, MailsToOneRecipientAreBoundedOnEveryRouteThatMails) {
  const auto account = testsupport::CreateAccount(*server_, key_, level_);
  server_->database().Exec("UPDATE users SET is_email_updated = true WHERE id = $1", {std::to_string(account.id)});
  struct Case {
    std::string name, path, body, recipient;
  } cases[] = {
      {"registration code", "/users/otp-request", "", Unique("reg") + "@example.test"},
      {"login code of the e-mail check", "/users/email-validation", Credentials(account.username),
       account.username + "@example.test"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body.empty()) c.body = R"({"email":")" + c.recipient + R"("})";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Post(c.path, c.body, Address()).status, 200);
    const auto r = Post(c.path, c.body, Address());
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_EQ(r.Message(), users::kTooManyMails);
    EXPECT_EQ(MailsTo(c.recipient).size(), 2u);
  }
}

TEST_F(Recovery, MailsAskedForFromOneAddressAreBoundedAcrossRoutes) {
  const auto from = Address();
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Post("/users/otp-request", R"({"email":")" + Unique("many") + R"(@example.test"})", from).status, 200);
  const auto spared = Unique("spared") + "@example.test";
  auto r = Post("/users/otp-request", R"({"email":")" + spared + R"("})", from);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.Message(), users::kTooManyMails);
  const auto account = testsupport::CreateAccount(*server_, key_, level_);
  EXPECT_EQ(Post("/users/forgot-password", R"({"username":")" + account.username + R"("})", from).status, 429);
  EXPECT_TRUE(MailsTo(spared).empty());
  EXPECT_TRUE(MailsTo(account.username + "@").empty());
  // The refused request took nothing of its recipient's bound: from elsewhere it gets both mails.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Post("/users/otp-request", R"({"email":")" + spared + R"("})", Address()).status, 200);
  EXPECT_EQ(MailsTo(spared).size(), 2u);
}

// A new request voids the account's older codes, but only within the account's bound: beyond it
// nothing is voided, so a stranger cannot keep the owner's link dead. Past the recipient's bound
// (2) the answer stays the same and nothing is mailed or voided; past the account's (3), 429.
TEST_F(Recovery, ResetRequestsPerAccountAreBoundedAndLeaveTheLiveCodeUsable) {
  const auto account = testsupport::CreateAccount(*server_, key_, level_);
  const auto inbox = account.username + "@example.test";
  const auto ask = [&] {
    return Post("/users/forgot-password", R"({"username":")" + account.username + R"("})", Address());
  };
  ASSERT_EQ(ask().status, 200);
  const auto first = LastCode(inbox);
  ASSERT_EQ(ask().status, 200);
  const auto second = LastCode(inbox);
  const auto third = ask();
  EXPECT_EQ(third.status, 200) << third.body;
  const auto fourth = ask();
  EXPECT_EQ(fourth.status, 429);
  EXPECT_EQ(fourth.Message(), users::kTooManyMails);
  EXPECT_EQ(MailsTo(inbox).size(), 2u);

  const auto reset = [&](const std::string& code) {
    return Post("/users/reset-password",
                R"({"codeRequest":")" + code + R"(","userId":")" + account.keycloak_id +
                    R"(","password":"Secret-2","confirmPassword":"Secret-2"})",
                Address());
  };
  if (first != second) {
    EXPECT_EQ(reset(first).Message(), "Invalid Request");  // voided by the second request
  }
  auto r = reset(second);
  EXPECT_EQ(r.status, 200) << r.body;
  // A code is spent by its use.
  EXPECT_EQ(reset(second).Message(), "Invalid Request");
}

TEST_F(Recovery, AOneTimeCodePassesOnce) {
  const auto email = Unique("once") + "@example.test";
  ASSERT_EQ(Post("/users/otp-request", R"({"email":")" + email + R"("})", Address()).status, 200);
  const auto check = R"({"email":")" + email + R"(","otpCode":")" + LastCode(email) + R"("})";
  auto r = Post("/users/otp-validation", check, Address());
  EXPECT_EQ(r.status, 200) << r.body;
  r = Post("/users/otp-validation", check, Address());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Message(), "OTP is not valid");
}

// Each recovery route answers a request naming an account nobody has exactly as one naming a
// known account with a wrong secret, and mails nothing for it.
TEST_F(Recovery, UnknownAccountsAreAnsweredAsKnownOnes) {
  const auto known = testsupport::CreateAccount(*server_, key_, level_);
  const auto email = Unique("code") + "@example.test";
  ASSERT_EQ(Post("/users/otp-request", R"({"email":")" + email + R"("})", Address()).status, 200);
  const auto code = LastCode(email);
  const auto wrong = code == "000000" ? "000001" : "000000";
  const auto ghost = Unique("ghost");
  const auto reset = [](const std::string& id) {
    return R"({"codeRequest":"12345678","userId":")" + id + R"(","password":"P-1","confirmPassword":"P-1"})";
  };
  struct Case {
    std::string route, known_body, unknown_body;
  } cases[] = {
      {"/users/forgot-password", R"({"username":")" + known.username + R"("})", R"({"username":")" + ghost + R"("})"},
      {"/users/reset-password", reset(known.keycloak_id), reset(ghost)},
      {"/users/otp-validation", R"({"email":")" + email + R"(","otpCode":")" + wrong + R"("})",
       R"({"email":")" + ghost + R"(@example.test","otpCode":")" + wrong + R"("})"},
      {"/users/email-validation", Credentials(known.username, "wrong"), Credentials(ghost, "wrong")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const auto a = Post(c.route, c.known_body, Address());
    const auto b = Post(c.route, c.unknown_body, Address());
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.body, b.body);
  }
  EXPECT_EQ(MailsTo(known.username + "@").size(), 1u);  // the forgotten-password mail
  EXPECT_EQ(Rows("SELECT count(*) FROM forgot_passwords WHERE keycloak_id = $1", ghost), 0);
  // The code of the known address, checked wrongly once, still passes.
  EXPECT_EQ(
      Post("/users/otp-validation", R"({"email":")" + email + R"(","otpCode":")" + code + R"("})", Address()).status,
      200);
}

// An ended tenant's user is refused on every sign-in route as a wrong password is, and signs in
// again once the tenant is back.
TEST_F(Recovery, AnEndedTenantsUserCannotSignIn) {
  const auto ended = testsupport::CreateTenant(server_->database());
  const auto user =
      testsupport::CreateAccount(*server_, ended, testsupport::InsertLevel(server_->database(), ended, 1));
  const auto bystander = testsupport::CreateAccount(*server_, key_, level_);
  auto r = Post("/users/login", Credentials(user.username), Address(), "");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto refresh = std::string(r.Json().at("data").at("refresh_token").as_string());
  r = Post("/users/torvel-login", Credentials(user.username), Address());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto local = std::string(r.Json().at("data").at("accessToken").as_string());

  const auto set_active = [&](bool active) {
    server_->database().Exec("UPDATE clients SET is_active = $1 WHERE id = $2", {active ? "true" : "false", ended});
  };
  set_active(false);
  // What a wrong password gets, for a user of an active tenant.
  const auto refused = Post("/users/login", Credentials(bystander.username, "wrong"), Address(), "");
  ASSERT_EQ(refused.status, 401);
  struct Case {
    std::string name, path, body;
  } cases[] = {
      {"password", "/users/login", Credentials(user.username)},
      {"refresh token", "/users/login", R"({"refreshToken":")" + refresh + R"("})"},
      {"alternative login", "/users/torvel-login", Credentials(user.username)},
      {"alternative renewal", "/users/torvel-login", R"({"refreshToken":")" + local + R"("})"},
  };
  for (const auto& c : cases) {
    r = Post(c.path, c.body, Address());  // under another tenant's key: the ended one's is refused
    EXPECT_EQ(r.status, refused.status) << c.name;
    EXPECT_EQ(r.body, refused.body) << c.name;
  }

  set_active(true);
  r = Post("/users/login", Credentials(user.username), Address(), "");
  EXPECT_EQ(r.status, 200) << r.body;
}

// A listener that takes connections and never answers.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(addr.sin_port);
  }
  ~Silent() { ::close(fd_); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The identity server down, answering 5xx, or silent until the client's time-out: every sign-in
// route answers 503, and none of it counts as a failed guess.
TEST(SignInOutage, AnIdentityServerThatCannotBeAskedIs503AndCountsNoFailure) {
  auto failing = boot::NewHttpApp(config::Config{});
  failing->Use([](web::Ctx& c) { c.Status(500).SendString("internal error"); });
  const auto failing_port = failing->Start("127.0.0.1:0");
  Silent silent;
  const std::pair<std::string, std::string> identities[] = {
      {"down", "http://127.0.0.1:1"},
      {"5xx", "http://127.0.0.1:" + std::to_string(failing_port)},
      {"hung", silent.endpoint()},
  };
  const std::pair<std::string, std::string> sign_ins[] = {
      {"/users/login", R"({"username":"ann","password":"Secret-1"})"},
      {"/users/login", R"({"refreshToken":"r"})"},
      {"/users/torvel-login", R"({"username":"ann","password":"Secret-1"})"},
      {"/users/email-validation", R"({"username":"ann","password":"Secret-1"})"},
  };
  for (const auto& [name, endpoint] : identities) {
    SCOPED_TRACE(name);
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("identity_outage"));
    cfg.keycloak.endpoint = endpoint;
    cfg.app.local_token_key = kRecoveryTokenKey;
    TestServer server(cfg);
    const auto tenant = testsupport::CreateTenant(server.database());
    // At once: a silent server holds each until the client's time-out.
    std::vector<std::future<HttpResponse>> answers;
    for (const auto& [path, body] : sign_ins)
      answers.push_back(std::async(std::launch::async, [&server, &tenant, path, body] {
        return testsupport::Call(server, "POST", path, body, tenant);
      }));
    for (size_t i = 0; i < answers.size(); ++i) {
      const auto r = answers[i].get();
      EXPECT_EQ(r.status, 503) << sign_ins[i].first << " " << sign_ins[i].second << ": " << r.body;
      EXPECT_EQ(r.Message(), users::kIdentityUnavailable) << sign_ins[i].first;
    }
    EXPECT_EQ(server.database().Exec("SELECT count(*) FROM auth_throttles")[0][0].as<int64_t>(), 0);
  }
  failing->Shutdown(std::chrono::milliseconds(100));
}

}  // namespace

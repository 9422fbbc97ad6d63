// Sign-in, the alternative encrypted-token login, one-time codes and the password flows, over real
// HTTP with the identity and mail stand-ins and PostgreSQL. Codes are read from delivered mail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "auth/paseto.hpp"
#include "clients/identity_client.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

// Drives a running server over HTTP and checks the answers together with what they leave behind:
// mail text, database rows, the claims inside sealed tokens. The shared fixture builds one server,
// tenant, user level and administrator for its tests, and a test that needs an account makes a
// fresh one, so a changed password or e-mail does not reach the next test. One-time codes go round
// in a loop: a request makes the server send mail, the code is cut out of the HTML, and it is
// posted back. Tests that need other settings start a server and database of their own.
constexpr char kTokenKeyHex[] = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";

using testsupport::Unique;

// The last mail sent to `address`, or nothing.
std::optional<testsupport::Mail> LastMailTo(const std::string& address) {
  std::optional<testsupport::Mail> found;
  for (auto& m : testsupport::ReadMail())
    if (m.to.find(address) != std::string::npos) found = m;
  return found;
}

// The tags on both sides make the digit count exact: with `digits` 6 an eight-digit code is not
// cut short but gives no match. No match returns an empty string.
std::string CodeIn(const std::string& html, size_t digits) {
  std::smatch m;
  std::regex re("<b>([0-9]{" + std::to_string(digits) + "})</b>");
  return std::regex_search(html, m, re) ? m[1].str() : "";
}

// Database rows and delivered mail pile up over the whole suite, so tests take names from Unique
// and count or look up by address, never by a total.
class SignIn : public ::testing::Test {
 protected:
  // The order matters: the tenant needs the server's database, Call sends key_ with the level's
  // request, and the administrator's account needs both the key and the level's id.
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("sign_in"));
    // The same hex string is parsed again in the sealed-token test, which can open and forge
    // tokens only because it holds the server's key.
    cfg.app.local_token_key = kTokenKeyHex;
    // Comes back as the start of the link in the forgotten-password mail, where the test matches
    // it literally.
    cfg.app.frontend_url = "https://front.example";
    server_ = new TestServer(cfg);
    key_ = testsupport::CreateTenant(server_->database());
    auto r = Call("POST", "/user-levels", R"({"name":"Editor","aliasName":"editor","levelNumber":3,"isActive":true})",
                  {{"Authorization", server_->Staff()}});
    // The id is read from the answer, since every account made later must name an existing level.
    // A refused request has no such field, so `at` throws and the setup stops here.
    level_ = Json(r).at("data").at("id").as_int64();
    admin_ = testsupport::CreateAccount(*server_, key_, level_).bearer;
  }
  static void TearDownTestSuite() { delete server_; }

  // Sends to the shared server only; tests with their own server build the Request themselves. The
  // tenant key goes along unless `with_key` is false, and the content type only with a body.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           std::vector<std::pair<std::string, std::string>> headers = {}, bool with_key = true) {
    Request r{.method = method, .path = path, .headers = std::move(headers), .body = body};
    if (with_key) r.headers.push_back({"X-Client-Key", key_});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    return server_->Send(r);
  }
  // Throws when the body is not JSON, which fails the calling test at that point.
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Works only where the first message is a plain string. Validation errors (422) put an object
  // there, so those are read through Json instead.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  // A user of the tenant with the password "Secret-1"; returns its name.
  static std::string NewUser() {
    auto name = Unique("si");
    // The full name carries markup and an apostrophe on purpose: the mail tests look for its
    // escaped form in the greeting.
    auto body = R"({"username":")" + name + R"(","email":")" + name +
                R"(@example.test","fullname":"Sam <b>O'Neil</b>","userLevelId":)" + std::to_string(level_) +
                R"(,"userRoleId":1,"password":"Secret-1"})";
    auto r = Call("POST", "/users", body, {{"Authorization", admin_}});
    // A non-fatal check, because gtest's ASSERT macros can only be used in functions returning
    // void. After a failure the name is still returned and later steps fail too.
    EXPECT_EQ(r.status, 200) << r.body;
    return name;
  }
  // The account's id at the identity server, which differs from the user name. It is the subject
  // of sealed tokens and the userId in password reset links.
  static std::string KeycloakId(const std::string& username) {
    return std::string(Json(Call("GET", "/users/username/" + username, "", {{"Authorization", admin_}}))
                           .at("data")
                           .at("keycloakId")
                           .as_string());
  }
  // Leaves the tenant key out by default, so the plain login tests also show that this route works
  // without one.
  static HttpResponse Login(const std::string& body, bool with_key = false) {
    return Call("POST", "/users/login", body, {}, with_key);
  }
  // The values are spliced into the JSON as they are, so they must not contain quotes or
  // backslashes.
  static std::string Credentials(const std::string& user, const std::string& password = "Secret-1") {
    return R"({"username":")" + user + R"(","password":")" + password + R"("})";
  }

  static TestServer* server_;
  static std::string key_;
  static int64_t level_;
  static std::string admin_;  // the bearer of the tenant's administrator
};
TestServer* SignIn::server_ = nullptr;
std::string SignIn::key_, SignIn::admin_;
int64_t SignIn::level_ = 0;

TEST_F(SignIn, LoginAnswersTheTokenResponseWithoutATenantKey) {
  auto user = NewUser();
  auto r = Login(Credentials(user));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Users successfully login");
  // The keys are collected in a vector, not a set: Boost.JSON keeps the order of the parsed text,
  // so the comparison fixes the order of the fields as well as their names.
  std::vector<std::string> keys;
  auto answer = Json(r);
  for (const auto& kv : answer.at("data").as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"access_token", "id_token", "expires_in", "refresh_expires_in", "refresh_token",
                                      "token_type", "not-before-policy", "session_state", "scope"}));
  auto refresh = std::string(Json(r).at("data").at("refresh_token").as_string());

  // A refresh token wins over credentials, even wrong ones.
  auto renewed = Login(R"({"username":"x","password":"wrong","refreshToken":")" + refresh + R"("})");
  EXPECT_EQ(renewed.status, 200) << renewed.body;

  // An unknown user, an empty refresh token, a missing password and an empty object all get the
  // same 401 and the same message, so the answer does not tell which part was wrong.
  for (const char* body :
       {R"({"username":"nobody","password":"x"})", R"({"refreshToken":""})", R"({"username":"only"})", "{}"}) {
    auto refused = Login(body);
    EXPECT_EQ(refused.status, 401) << body;
    EXPECT_EQ(Json(refused).at("code"), 401);
    EXPECT_EQ(Message(refused), "Invalid User Credentials") << body;
    // The field must be absent altogether; a null `data` would fail here.
    EXPECT_FALSE(Json(refused).as_object().contains("data"));
  }
  EXPECT_EQ(Login(Credentials(user, "wrong")).status, 401);
  EXPECT_EQ(Login("{", false).status, 400);  // a body that does not parse goes to the error handler
}

TEST_F(SignIn, TorvelLoginSealsTheIdentityTokens) {
  auto user = NewUser();
  auto key = *auth::ParseLocalTokenKey(kTokenKeyHex);
  EXPECT_EQ(Call("POST", "/users/torvel-login", Credentials(user), {}, false).status, 400);  // needs a tenant key

  auto r = Call("POST", "/users/torvel-login", Credentials(user));
  ASSERT_EQ(r.status, 200) << r.body;
  auto token = std::string(Json(r).at("data").at("accessToken").as_string());
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(token.rfind("v4.local.", 0), 0u);
  auto claims = boost::json::parse(auth::PasetoV4Decrypt(key, token)).as_object();
  for (const char* k : {"iat", "nbf", "exp", "iss", "jti", "sub", "access_token", "refresh_token"})
    EXPECT_TRUE(claims.contains(k)) << k;
  // A token is valid from the moment it is issued, with no delay before its first use.
  EXPECT_EQ(claims.at("nbf"), claims.at("iat"));
  EXPECT_EQ(claims.at("sub"), boost::json::value(KeycloakId(user)));

  // Renewal gives a token around the identity server's new tokens.
  auto renewed = Call("POST", "/users/torvel-login", R"({"refreshToken":")" + token + R"("})");
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  auto renewed_claims =
      boost::json::parse(
          auth::PasetoV4Decrypt(key, std::string(Json(renewed).at("data").at("accessToken").as_string())))
          .as_object();
  // Different inner tokens show that the identity server was asked again, and that the old tokens
  // were not just sealed a second time.
  EXPECT_NE(renewed_claims.at("access_token"), claims.at("access_token"));

  // An expired local token is refused even though the refresh token inside still works.
  auto expired = claims;
  // Only the expiry changes, and the claims are sealed again under the server's own key.
  // Decryption therefore succeeds and the date alone is left to refuse the token.
  expired["exp"] = "2020-01-01T00:00:00Z";
  auto old = auth::PasetoV4Encrypt(key, boost::json::serialize(expired));
  r = Call("POST", "/users/torvel-login", R"({"refreshToken":")" + old + R"("})");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Message(r), "this token has expired");

  // Each case breaks the token at a different stage: no sealed format at all, a changed character,
  // and a wrong key. The changed character is at index 40, past the nine characters of
  // "v4.local.", so the format still looks right. Choosing 'B' when an 'A' stands there, and 'A'
  // otherwise, makes sure the text really differs.
  struct Case {
    std::string name, token, message;
  } cases[] = {
      {"identity refresh token", std::string(claims.at("refresh_token").as_string()), "token is not a v4.local token"},
      {"tampered", token.substr(0, 40) + (token[40] == 'A' ? 'B' : 'A') + token.substr(41), ""},
      {"another key", auth::PasetoV4Encrypt(auth::LocalTokenKey{}, boost::json::serialize(claims)),
       "token authentication failed"},
  };
  for (const auto& c : cases) {
    r = Call("POST", "/users/torvel-login", R"({"refreshToken":")" + c.token + R"("})");
    EXPECT_EQ(r.status, 401) << c.name;
    // An empty message means that only the status is checked, as for the tampered token.
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message) << c.name;
    }
  }
  r = Call("POST", "/users/torvel-login", Credentials(user, "wrong"));
  EXPECT_EQ(Message(r), "Invalid User Credentials");
}

TEST_F(SignIn, TorvelLoginIsRefusedWithoutAUsableKey) {
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("torvel_nokey"));
  // Two hex digits make one byte, while a v4.local key has 32. The server still starts with it;
  // the fault shows only when the route is used.
  cfg.app.local_token_key = "00";
  TestServer server(cfg);
  auto tenant = testsupport::CreateTenant(server.database());
  auto r = server.Send(Request{.method = "POST",
                               .path = "/users/torvel-login",
                               .headers = {{"X-Client-Key", tenant}, {"Content-Type", "application/json"}},
                               .body = R"({"username":"a","password":"b"})"});
  EXPECT_EQ(r.status, 401);
  // The answer must name the setting. The status alone would not do, as wrong credentials also
  // give 401.
  EXPECT_NE(r.body.find("local-token-key"), std::string::npos) << r.body;
}

TEST_F(SignIn, EmailCheckAndSetup) {
  auto user = NewUser();
  // User and password stay valid throughout, so only the two addresses decide the outcome.
  auto body = [&](const std::string& old_email, const std::string& new_email) {
    return R"({"username":")" + user + R"(","password":"Secret-1","oldEmail":")" + old_email + R"(","newEmail":")" +
           new_email + R"("})";
  };
  // A new user's address has not been set up yet, so correct credentials lead to the setup step
  // and not to a code.
  auto r = Call("POST", "/users/email-validation", Credentials(user));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Continue to setup email");

  // Unlike the login route, wrong credentials here answer 500 with a message of their own.
  r = Call("POST", "/users/email-validation", Credentials(user, "wrong"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "username / password incorrect");

  auto upper = user;
  // The old address now differs from the stored one only in the case of its first letter, and is
  // still refused: the comparison is exact. The cast to unsigned char is needed because `toupper`
  // is undefined for negative values.
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  r = Call("POST", "/users/setup-email", body(upper + "@example.test", "new-" + user + "@example.test"));
  EXPECT_EQ(Message(r), "the old email is not same");

  auto fresh = "new-" + user + "@example.test";
  r = Call("POST", "/users/setup-email", body(user + "@example.test", fresh));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Email is valid and OTP has been sent");
  // Mail is read straight after the answer with no waiting, so this relies on the server
  // delivering before it answers.
  auto mail = LastMailTo(fresh);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject, "[ZORVI KETRA] Permintaan OTP");
  // The user's name is escaped, never markup of its own.
  EXPECT_NE(mail->html.find("Hai Sam &lt;b&gt;O&#39;Neil&lt;/b&gt; !"), std::string::npos) << mail->html;
  // The purpose named in the text tells this login mail from the registration mail, which says
  // "Verifikasi Registrasi".
  EXPECT_NE(mail->html.find("untuk Login."), std::string::npos);
  auto code = CodeIn(mail->html, 6);
  ASSERT_EQ(code.size(), 6u);

  // A login code passes by user name or by e-mail, once.
  r = Call("POST", "/users/otp-validation", R"({"username":")" + user + R"(","otpCode":")" + code + R"("})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "OTP is valid");
  // The same code under the other identifier: having passed by user name, it is spent for the
  // e-mail address too.
  EXPECT_EQ(
      Message(Call("POST", "/users/otp-validation", R"({"email":")" + fresh + R"(","otpCode":")" + code + R"("})")),
      "OTP is not valid");

  // Once set up, the check mails a code to the new address every time.
  const auto mails_to = [](const std::string& address) {
    // Each comparison adds 0 or 1, so `n` is the number of mails whose recipient contains the
    // address.
    size_t n = 0;
    for (const auto& m : testsupport::ReadMail()) n += m.to.find(address) != std::string::npos;
    return n;
  };
  // Counted before and after because the setup mail to this address already exists; finding the
  // last mail alone would not prove that a new one was sent.
  auto before = mails_to(fresh);
  r = Call("POST", "/users/email-validation", Credentials(user));
  EXPECT_EQ(Message(r), "Email is valid and OTP has been sent");
  EXPECT_EQ(mails_to(fresh), before + 1);
  code = CodeIn(LastMailTo(fresh)->html, 6);
  r = Call("POST", "/users/otp-validation", R"({"email":")" + fresh + R"(","otpCode":")" + code + R"("})");
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(SignIn, RegistrationCodes) {
  auto email = Unique("reg") + "@example.test";
  auto r = Call("POST", "/users/otp-request", R"({"email":")" + email + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Otp has sent");
  auto mail = LastMailTo(email);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->html.find("Hai " + email + " !"), std::string::npos);  // no name: the address itself
  EXPECT_NE(mail->html.find("Verifikasi Registrasi"), std::string::npos);
  auto code = CodeIn(mail->html, 6);

  // Stored as a hash, never as the code itself.
  auto stored = server_->database().Exec("SELECT otp_code FROM one_time_passwords WHERE email = $1", {email});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::string(stored[0][0].c_str()).find(code), std::string::npos);

  // The correct request, kept for the expired, the valid and the repeated attempt below.
  auto check = R"({"email":")" + email + R"(","otpCode":")" + code + R"("})";
  // The trailing letter means this can never equal a six-digit code by chance.
  EXPECT_EQ(Message(Call("POST", "/users/otp-validation", R"({"email":")" + email + R"(","otpCode":"000000x"})")),
            "OTP is not valid");
  // A registration code belongs to an e-mail address, so the same text given as a user name does
  // not match. These refusals do not use the code up: it still passes further down.
  EXPECT_EQ(
      Message(Call("POST", "/users/otp-validation", R"({"username":")" + email + R"(","otpCode":")" + code + R"("})")),
      "OTP is not valid");
  EXPECT_EQ(Message(Call("POST", "/users/otp-validation", R"({"otpCode":")" + code + R"("})")), "OTP is not valid");
  // Eleven minutes later the code has expired; within its ten minutes it passes, once.
  const auto valid_for = [&](const char* interval) {
    // Moves the stored expiry and lets the test run on without waiting. The time comes from the
    // database's clock, and the text, such as "-1 minute", is cast to an interval there.
    server_->database().Exec("UPDATE one_time_passwords SET valid_until = now() + $1::interval WHERE email = $2",
                             {interval, email});
  };
  // An expired code is refused with a message of its own but stays stored, which is why moving the
  // expiry forward makes it pass again.
  valid_for("-1 minute");
  EXPECT_EQ(Message(Call("POST", "/users/otp-validation", check)), "OTP has expired");
  valid_for("1 minute");
  EXPECT_EQ(Call("POST", "/users/otp-validation", check).status, 200);
  EXPECT_EQ(Message(Call("POST", "/users/otp-validation", check)), "OTP is not valid");

  r = Call("POST", "/users/otp-request", R"({"email":"not-an-address"})");
  EXPECT_EQ(r.status, 422);
  // The caller's name in the greeting is escaped and bounded.
  auto named = Unique("named") + "@example.test";
  r = Call("POST", "/users/otp-request", R"({"email":")" + named + R"(","name":"<i>Ann</i>"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(LastMailTo(named)->html.find("Hai &lt;i&gt;Ann&lt;/i&gt; !"), std::string::npos);
  // One character over the limit of 100.
  r = Call("POST", "/users/otp-request", R"({"email":")" + named + R"(","name":")" + std::string(101, 'a') + R"("})");
  EXPECT_EQ(r.status, 422);
  // The message is an object keyed by field name, so Message would throw on it.
  EXPECT_EQ(Json(r).at("messages").at(0).at("Name"), "Name must be a maximum of 100 characters in length");
}

TEST_F(SignIn, ForgottenPasswordAndReset) {
  auto user = NewUser();
  auto kc = KeycloakId(user);
  auto r = Call("POST", "/users/forgot-password", R"({"username":")" + user + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Users forgot password has sent");
  auto mail = LastMailTo(user + "@example.test");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject, "[ZORVI KETRA] Forgot Password");
  std::smatch m;
  // The dot and question mark are escaped to match literally, and the ampersand is written `&amp;`
  // because the link stands inside an HTML attribute. The account id ties the link to this user,
  // and the group captures the eight-digit code.
  std::regex link("href='https://front\\.example/setup-password\\?userId=" + kc + "&amp;code=([0-9]{8})'");
  ASSERT_TRUE(std::regex_search(mail->html, m, link)) << mail->html;
  auto code = m[1].str();

  // The new password is always "Secret-2", so any other `confirm` is a mismatch.
  auto reset = [&](const std::string& code_request, const std::string& user_id, const std::string& confirm) {
    return Call("POST", "/users/reset-password",
                R"({"codeRequest":")" + code_request + R"(","userId":")" + user_id +
                    R"(","password":"Secret-2","confirmPassword":")" + confirm + R"("})");
  };
  // None of these three refusals may spend the code, as the race below needs it unused.
  EXPECT_EQ(Message(reset(code, kc, "Other")), "Invalid Password");
  EXPECT_EQ(Message(reset(code, "no-such-account", "Secret-2")), "Invalid Request");  // as a wrong code
  EXPECT_EQ(Message(reset("12345678", kc, "Secret-2")), "Invalid Request");

  // Two resets with one code at once: exactly one passes.
  std::atomic<int> ok{0};
  std::vector<std::thread> racers;
  // Four threads send the same valid request. A server that checked the code and marked it used in
  // separate steps could let more than one through.
  for (int i = 0; i < 4; ++i)
    racers.emplace_back([&] {
      if (reset(code, kc, "Secret-2").status == 200) ++ok;
    });
  // All threads are joined before the count is read, so it is final.
  for (auto& t : racers) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(Message(reset(code, kc, "Secret-2")), "Invalid Request");
  // The new password works and the old one does not, so the reset reached the identity server.
  EXPECT_EQ(Login(Credentials(user, "Secret-2")).status, 200);
  EXPECT_EQ(Login(Credentials(user, "Secret-1")).status, 401);

  // An unknown name is answered as a known one, and nothing is stored.
  r = Call("POST", "/users/forgot-password", R"({"username":"nobody-here"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Message(r), "Users forgot password has sent");
}

TEST_F(SignIn, SavePasswordNeedsAnActingUserAndMatchingPasswords) {
  auto user = NewUser();
  auto token = std::string(Json(Login(Credentials(user))).at("data").at("access_token").as_string());
  auto save = [&](const std::string& confirm, const std::string& authorization) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty string sends no header at all, which differs from sending a malformed token; both
    // get the same answer.
    if (!authorization.empty()) headers.push_back({"Authorization", authorization});
    return Call("POST", "/users/save-password", R"({"password":"Secret-3","confirmPassword":")" + confirm + R"("})",
                headers);
  };
  EXPECT_EQ(Message(save("Secret-3", "")), "Invalid token");
  // The token is valid here, so the mismatch is the only reason left to refuse.
  EXPECT_EQ(Message(save("Other", "Bearer " + token)), "Invalid Password");
  EXPECT_EQ(Message(save("Secret-3", "Bearer not-a-token")), "Invalid token");
  // Whether a user's own token may set its password is the identity server's decision; the
  // stand-in, like a default realm, refuses it.
  auto r = save("Secret-3", "Bearer " + token);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "Oh no!, failed to set password :(");
}

TEST(SignInFailures, IdentityOrMailServerDown) {
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("sign_in_down"));
  // Nothing is expected to listen on port 1 of the loopback address, so connections fail at once
  // and the test does not wait for a time-out.
  cfg.keycloak.endpoint = "http://127.0.0.1:1";
  // Port 0 cannot be connected to, so the mail client already fails while it is being created,
  // before any message is sent.
  cfg.smtp.port = 0;
  TestServer server(cfg);
  auto tenant = testsupport::CreateTenant(server.database());
  auto post = [&](const std::string& path, const std::string& body) {
    return server.Send(Request{.method = "POST",
                               .path = path,
                               .headers = {{"X-Client-Key", tenant}, {"Content-Type", "application/json"}},
                               .body = body});
  };
  auto r = post("/users/login", R"({"username":"a","password":"b"})");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.Message(), "The identity server is unavailable, try again later");
  r = post("/users/otp-request", R"({"email":"a@example.test"})");
  EXPECT_EQ(r.status, 500);
  // Only the start is compared; what follows is the cause of the failure, whose wording is not
  // fixed here.
  EXPECT_EQ(std::string(boost::json::parse(r.body).at("messages").at(0).as_string())
                .rfind("failed to create mail client: ", 0),
            0u);
}

TEST(SignInFailures, AForgottenPasswordMailThatFailsStillAnswersSuccess) {
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("forgot_down"));
  // The mail server is reachable but rejects the sign-in, so the failure comes later than with a
  // bad port, and there is a secret that an error text could give away.
  cfg.smtp.password = "wrong-password";
  TestServer server(cfg);
  auto tenant = testsupport::CreateTenant(server.database());
  auto post = [&](const std::string& path, const std::string& body, const std::string& authorization = "") {
    Request r{.method = "POST",
              .path = path,
              .headers = {{"X-Client-Key", tenant}, {"Content-Type", "application/json"}},
              .body = body};
    if (!authorization.empty()) r.headers.push_back({"Authorization", authorization});
    return server.Send(r);
  };
  // This server has an empty database of its own, so the fixture's level does not exist here and
  // one must be created before the account.
  auto level =
      boost::json::parse(
          post("/user-levels", R"({"name":"L","aliasName":"l","levelNumber":1,"isActive":true})", server.Staff()).body)
          .at("data")
          .at("id")
          .as_int64();
  auto name = testsupport::CreateAccount(server, tenant, level).username;
  auto r = post("/users/forgot-password", R"({"username":")" + name + R"("})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The request was stored although its mail failed: the 200 hides the mail error only, and the
  // row shows that the user was found.
  EXPECT_EQ(server.database().Exec("SELECT count(*) FROM forgot_passwords")[0][0].as<int>(), 1);
  // A code mail that fails is an error, and the password never shows in it.
  r = post("/users/otp-request", R"({"email":"x@example.test"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("wrong-password"), std::string::npos);
  // The prefix differs from the "failed to create mail client: " of the test above, which tells a
  // failed delivery from a client that could not be set up.
  EXPECT_NE(r.body.find("failed to send mail: "), std::string::npos) << r.body;
}

}  // namespace

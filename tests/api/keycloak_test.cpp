// The identity server's client against the stand-in that scripts/test starts (KEYCLOAK_URL...):
// sign-in, refresh, the admin calls with what they leave behind (read back through the
// stand-in's test-only paths), and verification of the tokens it issues.
#include "clients/identity_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <boost/url.hpp>
#include <cstdlib>
#include <functional>
#include <string>

#include "auth/token.hpp"
#include "support/support.hpp"

namespace {

using boost::json::array;
using boost::json::object;

constexpr char kInvalidCredentials[] = "Invalid User Credentials";
constexpr char kAdminSignInFailed[] = "Something wrong with the credentials or url";

using testsupport::ErrorOf;

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

class KeycloakTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_ = testsupport::KeycloakSettings();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to parse an
    // empty endpoint.
    ASSERT_FALSE(settings_.endpoint.empty()) << "KEYCLOAK_URL is not set: run through scripts/test";
  }

  // A client of the stand-in, with `change` applied to the settings first.
  clients::KeycloakConfig Client(const std::function<void(config::KeycloakSettings&)>& change = {}) const {
    config::Config cfg;
    cfg.keycloak = settings_;
    // An empty std::function tests false, and calling it would throw std::bad_function_call. The
    // change works on the copy in cfg, so one client's wrong secret does not reach settings_ or
    // the next client.
    if (change) change(cfg.keycloak);
    return clients::KeycloakConfig(cfg);
  }

  // The stand-in's stored account (no password); a null value when it holds none with that id.
  boost::json::value ReadBack(const std::string& id, const std::string& realm = {}) const {
    testsupport::Request r;
    r.path = "/_test/realms/" + (realm.empty() ? settings_.realm : realm) + "/users/" + id;
    // Only the port is taken from the endpoint, and port_number gives 0 for a URL without one, so
    // the endpoint has to spell its port out.
    auto answer = testsupport::Send(boost::urls::parse_uri(settings_.endpoint)->port_number(), r);
    return answer.status == 200 ? answer.Json() : boost::json::value();
  }

  struct Account {
    std::string id, username, password;
  };
  // The default password holds a space, &, =, +, % and a non-ASCII letter, which change meaning in
  // a form body unless they are percent-encoded. The id is the one CreateUser returns, the handle
  // that ReadBack and the admin calls take.
  Account NewAccount(const std::string& password = "s3cret & =+%/é") const {
    Account a{"", UniqueName("kc"), password};
    a.id = Client().CreateUser("Ada Lovelace", a.username + "@example.test", a.username, a.password);
    return a;
  }

  config::KeycloakSettings settings_;
};

TEST_F(KeycloakTest, LoginAnswersTheTokenKeysInOrderOrOneError) {
  auto account = NewAccount();
  auto token = Client().Login(account.username, account.password);
  auto json = token.ToJson();
  std::vector<std::string> keys;
  for (const auto& kv : json) keys.emplace_back(kv.key());
  // Comparing whole vectors checks the order as well as the names, since a Boost.JSON object
  // iterates in insertion order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"access_token", "id_token", "expires_in", "refresh_expires_in", "refresh_token",
                                      "token_type", "not-before-policy", "session_state", "scope"}));
  EXPECT_FALSE(token.access_token.empty());
  EXPECT_FALSE(token.id_token.empty());
  EXPECT_FALSE(token.refresh_token.empty());
  EXPECT_EQ(token.token_type, "Bearer");
  EXPECT_EQ(token.expires_in, 300);
  EXPECT_EQ(token.refresh_expires_in, 1800);
  EXPECT_EQ(token.scope, "openid profile email");

  // Each row spoils one thing and leaves the rest valid, so a sign-in that wrongly succeeds points
  // at one check. substr(0, 6) turns the default password into "s3cret", the part before its first
  // space.
  struct Case {
    std::string name, username, password;
    std::function<void(config::KeycloakSettings&)> change;
  } cases[] = {
      {"wrong password", account.username, "wrong", {}},
      {"password prefix", account.username, account.password.substr(0, 6), {}},
      {"unknown user", UniqueName("nobody"), account.password, {}},
      {"wrong client secret", account.username, account.password, [](auto& s) { s.client_secret += "x"; }},
      {"unknown realm", account.username, account.password, [](auto& s) { s.realm = "no-such-realm"; }},
      {"server down", account.username, account.password, [](auto& s) { s.endpoint = "http://127.0.0.1:1"; }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Client(c.change).Login(c.username, c.password); }), kInvalidCredentials) << c.name;
}

TEST_F(KeycloakTest, RefreshGivesANewTokenForTheSameUser) {
  auto account = NewAccount();
  auto client = Client();
  auth::TokenVerifier verifier(client);
  auto first = Client().Login(account.username, account.password);
  auto refreshed = Client().RefreshToken(first.refresh_token);
  EXPECT_NE(refreshed.access_token, first.access_token);
  // The subject is compared with the account's id, not its user name, so equality ties the new
  // token to the same stored user.
  EXPECT_EQ(verifier.Subject("Bearer " + refreshed.access_token), account.id);

  EXPECT_EQ(ErrorOf([&] { Client().RefreshToken("not-a-refresh-token"); }), kInvalidCredentials);
  EXPECT_EQ(ErrorOf([&] { Client().RefreshToken(first.access_token); }), kInvalidCredentials);
  EXPECT_EQ(ErrorOf([&] { Client([](auto& s) { s.client_secret += "x"; }).RefreshToken(first.refresh_token); }),
            kInvalidCredentials);
}

TEST_F(KeycloakTest, CreateStoresTheAccountWithAPermanentPassword) {
  auto account = NewAccount();
  auto stored = ReadBack(account.id);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("username").as_string(), account.username);
  // The client is given one name and stores it whole as both first and last name.
  EXPECT_EQ(stored.at("firstName"), "Ada Lovelace");
  EXPECT_EQ(stored.at("lastName"), "Ada Lovelace");
  EXPECT_EQ(stored.at("email").as_string(), account.username + "@example.test");
  EXPECT_EQ(stored.at("enabled"), true);
  EXPECT_EQ(stored.at("emailVerified"), true);
  EXPECT_EQ(stored.at("groups"), (array{"zevlon"}));
  // Comparing the whole array also shows that there is just one credential. With "temporary" false
  // the user can sign in without being made to change the password first.
  EXPECT_EQ(stored.at("credentials"), (array{object{{"type", "password"}, {"temporary", false}}}));
  // The password survived form encoding both ways.
  EXPECT_NO_THROW(Client().Login(account.username, account.password));
}

TEST_F(KeycloakTest, CreateRefusals) {
  auto taken = NewAccount();
  EXPECT_EQ(ErrorOf([&] { Client().CreateUser("Other", UniqueName("m") + "@example.test", taken.username, "pw"); }),
            "Oh no!, failed to create user :(");

  EXPECT_EQ(ErrorOf([&] {
              Client([](auto& s) { s.admin_password += "x"; }).CreateUser("A", "a@example.test", UniqueName("a"), "pw");
            }),
            kAdminSignInFailed);

  // The password is refused after the account was made: the account stays.
  std::string username = UniqueName("nopw");
  EXPECT_EQ(ErrorOf([&] { Client().CreateUser("No Password", username + "@example.test", username, ""); }),
            "Oh no!, failed to set password :(");
  // CreateUser threw, so there is no id to hand to ReadBack; the realm's list is searched by user
  // name instead.
  testsupport::Request list;
  list.path = "/_test/realms/" + settings_.realm + "/users";
  auto all = testsupport::Send(boost::urls::parse_uri(settings_.endpoint)->port_number(), list).Json();
  bool kept = false;
  for (const auto& u : all.as_array()) kept = kept || u.at("username").as_string() == username;
  EXPECT_TRUE(kept);
}

TEST_F(KeycloakTest, UpdateSetsNamesGroupAndOptionallyTheUserName) {
  auto account = NewAccount();
  const std::string email = UniqueName("grace") + "@example.test";
  // Without the fourth argument the user name stays as it was, while the group given at creation
  // is replaced and not added to.
  Client().UpdateUser(account.id, "Grace Hopper", email);
  auto stored = ReadBack(account.id);
  EXPECT_EQ(stored.at("firstName"), "Grace Hopper");
  EXPECT_EQ(stored.at("lastName"), "Grace Hopper");
  EXPECT_EQ(stored.at("email"), boost::json::value(email));
  EXPECT_EQ(stored.at("groups"), (array{"zorvi"}));
  EXPECT_EQ(stored.at("username").as_string(), account.username);

  std::string renamed = UniqueName("renamed");
  Client().UpdateUser(account.id, "Grace Hopper", email, renamed);
  EXPECT_EQ(ReadBack(account.id).at("username").as_string(), renamed);
  // Signing in under the new name with the old password shows that the rename left the credential
  // alone.
  EXPECT_NO_THROW(Client().Login(renamed, account.password));

  // The last row needs a second account: it asks for the name that the first account now holds. A
  // missing id and an empty one are refused with the same error.
  auto other = NewAccount();
  struct Case {
    std::string name;
    std::optional<std::string> id, username;
    std::string error;
  } cases[] = {
      {"no id", std::nullopt, std::nullopt, "user id is required"},
      {"empty id", "", std::nullopt, "user id is required"},
      {"unknown id", "00000000-0000-4000-8000-000000000000", std::nullopt, "User not found"},
      {"taken user name", other.id, renamed, "User exists with same username"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Client().UpdateUser(c.id, "X", UniqueName("x") + "@example.test", c.username); }), c.error)
        << c.name;
}

TEST_F(KeycloakTest, SetPasswordReplacesTheOldOne) {
  auto account = NewAccount();
  Client().SetPasswordWithoutToken(account.id, "n3w-Password");
  EXPECT_EQ(ReadBack(account.id).at("credentials"), (array{object{{"type", "password"}, {"temporary", false}}}));
  EXPECT_NO_THROW(Client().Login(account.username, "n3w-Password"));
  EXPECT_EQ(ErrorOf([&] { Client().Login(account.username, account.password); }), kInvalidCredentials);

  // A valid token, but of an ordinary user. SetPassword works with the token it is given, while
  // SetPasswordWithoutToken depends on the admin sign-in, which is why a wrong admin password
  // makes it fail with the sign-in error.
  auto user_token = Client().Login(account.username, "n3w-Password").access_token;
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {"unknown id", [&] { Client().SetPasswordWithoutToken("00000000-0000-4000-8000-000000000000", "pw"); },
       "Oh no!, failed to set password :("},
      {"a user's token", [&] { Client().SetPassword(user_token, account.id, "pw"); },
       "Oh no!, failed to set password :("},
      {"wrong admin password",
       [&] { Client([](auto& s) { s.admin_password += "x"; }).SetPasswordWithoutToken(account.id, "pw"); },
       kAdminSignInFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.name;
}

TEST_F(KeycloakTest, DisableAndDelete) {
  auto account = NewAccount();
  Client().DisableUser(account.id);
  EXPECT_EQ(ReadBack(account.id).at("enabled"), false);
  EXPECT_EQ(ErrorOf([&] { Client().Login(account.username, account.password); }), kInvalidCredentials);

  Client().DeleteUser(account.id);
  EXPECT_TRUE(ReadBack(account.id).is_null());
  EXPECT_EQ(ErrorOf([&] { Client().DeleteUser(account.id); }), "User not found");
  EXPECT_EQ(ErrorOf([&] { Client().DisableUser(account.id); }), "User not found");

  // The account is already gone, yet the answer is the sign-in error and not "User not found": a
  // failed admin sign-in is reported before a missing account.
  auto bad_admin = Client([](auto& s) { s.admin_password += "x"; });
  EXPECT_EQ(ErrorOf([&] { bad_admin.DisableUser(account.id); }), kAdminSignInFailed);
  EXPECT_EQ(ErrorOf([&] { bad_admin.DeleteUser(account.id); }), kAdminSignInFailed);
}

TEST_F(KeycloakTest, UserSessionsListTheSignedInUser) {
  auto account = NewAccount();
  // The sign-in is made for its side effect, the session, and its token is dropped. The list can
  // also hold sessions of other tests' users, hence the search for one id.
  Client().Login(account.username, account.password);
  bool found = false;
  for (const auto& s : Client().GetUserSessions()) found = found || s.at("userId").as_string() == account.id;
  EXPECT_TRUE(found);
  EXPECT_EQ(ErrorOf([&] { Client([](auto& s) { s.client_id = "no-such-client"; }).GetUserSessions(); }),
            kAdminSignInFailed);
}

TEST_F(KeycloakTest, SigningKeysAndTokenVerification) {
  auto keys = Client().GetSigningKeys().at("keys").as_array();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].at("kty"), "RSA");
  EXPECT_EQ(keys[0].at("alg"), "RS256");
  EXPECT_FALSE(keys[0].at("kid").as_string().empty());
  // Any non-empty error will do here; unlike the sign-in errors, the text of a failed key fetch is
  // not fixed by the test.
  EXPECT_FALSE(ErrorOf([&] { Client([](auto& s) { s.endpoint = "http://127.0.0.1:1"; }).GetSigningKeys(); }).empty());
  EXPECT_FALSE(ErrorOf([&] { Client([](auto& s) { s.realm = "no-such-realm"; }).GetSigningKeys(); }).empty());

  auto account = NewAccount();
  auto client = Client();
  auth::TokenVerifier verifier(client);
  EXPECT_EQ(verifier.Subject("Bearer " + client.Login(account.username, account.password).access_token), account.id);

  // The same credentials in a second realm of the stand-in: its own key, so not this realm's user.
  const char* other_realm = std::getenv("KEYCLOAK_OTHER_REALM");
  ASSERT_TRUE(other_realm && *other_realm) << "KEYCLOAK_OTHER_REALM is not set";
  auto other = Client([&](auto& s) { s.realm = other_realm; });
  auto foreign = other.Login(settings_.admin_username, settings_.admin_password).access_token;
  // The token holds in its own realm, so the refusal on the next line comes from the realm and not
  // from a bad token.
  EXPECT_TRUE(auth::TokenVerifier(other).Subject("Bearer " + foreign));
  EXPECT_FALSE(verifier.Subject("Bearer " + foreign));
}

}  // namespace

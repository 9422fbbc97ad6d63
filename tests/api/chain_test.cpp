// The global chain over real HTTP and PostgreSQL: the order of its steps, sessions and CSRF
// tokens, and the tenant key check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/entity/csrf_token_records.hpp"
#include "app/database/query.hpp"
#include "app/middleware/client.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "support/support.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

std::vector<std::string> SetCookies(const HttpResponse& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), "Set-Cookie") == 0) out.push_back(v);
  return out;
}

// The value of cookie `name` among the answer's Set-Cookie headers (the last one wins).
std::string CookieValue(const HttpResponse& r, const std::string& name) {
  std::string value;
  for (const auto& c : SetCookies(r))
    if (c.rfind(name + "=", 0) == 0) value = c.substr(name.size() + 1, c.find(';') - name.size() - 1);
  return value;
}

std::string CookieLine(const HttpResponse& r, const std::string& name) {
  std::string line;
  for (const auto& c : SetCookies(r))
    if (c.rfind(name + "=", 0) == 0) line = c;
  return line;
}

int64_t SessionRows(db::Database& database) { return db::Count(database, db::csrf_token_records_table); }

config::Config ChainConfig(const std::string& name) {
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase(name));
  return cfg;
}

TEST(TenantKey, EachAnswerOfTheCheck) {
  TestServer server(ChainConfig("tenant_key"));
  auto key = testsupport::CreateTenant(server.database());
  auto inactive = testsupport::CreateTenant(server.database(), false);
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string bare = key;
  std::erase(bare, '-');
  struct Case {
    std::string name, key;
    int status;
    std::string message;  // empty: the route answered
  } cases[] = {
      {"missing", "", 400, "Client Key is required in header: X-Client-Key"},
      {"not a uuid", "tenant-1", 400, "Invalid Client Key format"},
      {"odd bytes", "caf\xc3\xa9\xff", 400, "Invalid Client Key format"},
      {"unknown tenant", "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b", 401, "Invalid or inactive Client Key"},
      {"inactive tenant", inactive, 401, "Invalid or inactive Client Key"},
      {"canonical", key, 200, ""},
      {"upper case", upper, 200, ""},
      {"braces", "{" + key + "}", 200, ""},
      {"urn", "urn:uuid:" + key, 200, ""},
      {"32 digits", bare, 200, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.key.empty()) headers.push_back({"X-Client-Key", c.key});
    auto r = server.Get("/ping", headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.message.empty()) continue;
    auto body = boost::json::parse(r.body);
    EXPECT_EQ(body.at("success"), false) << c.name;
    EXPECT_EQ(body.at("code"), c.status) << c.name;
    EXPECT_EQ(body.at("messages"), boost::json::array{boost::json::value(c.message)}) << c.name;
  }
}

// The check passes by the routes marked to need no key, and only them: a path that only looks
// like one (a pattern once listed it) needs its key, as does a path no route answers.
TEST(TenantKey, OnlyRoutesMarkedToNeedNoKeyPassWithout) {
  TestServer server(ChainConfig("exempt"));
  struct Case {
    const char* method;
    const char* path;
    bool needs_key;
  } cases[] = {
      {"GET", "/swagger/index.html", false},
      {"GET", "/health/ready", false},
      {"POST", "/users/login", false},
      {"POST", "/Users/login/", false},  // the route, as it matches every request
      {"GET", "/clients", false},
      {"GET", "/clients/6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b", false},
      {"GET", "/magazine-files/viewer/a.png", false},
      {"GET", "/ping", true},
      {"GET", "/bookmarks/test-table", true},  // the bookmark route GET /:id
      {"DELETE", "/bookmarks/test-table", true},
      {"GET", "/users/login", true},  // no GET route there
      {"GET", "/clientsx", true},
      {"GET", "/health/live", true},
      {"GET", "/docs/index.html", true},
      {"GET", "/users/username/viewer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto r = server.Send(Request{.method = c.method, .path = c.path});
    const bool refused =
        r.status == 400 && r.body.find("Client Key is required in header: X-Client-Key") != std::string::npos;
    EXPECT_EQ(refused, c.needs_key) << r.status << " " << r.body.substr(0, 200);
  }
}

// The database away is an outage, not a key problem, and the answer names no server.
TEST(TenantKey, AnUnreachableDatabaseAnswers503) {
  auto cfg = testsupport::TestConfig("postgresql://postgres@127.0.0.1:1/none?connect_timeout=1");
  TestServer server(cfg, {});
  auto r = server.Get("/ping", {{"X-Client-Key", "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(boost::json::parse(r.body).at("messages").at(0), "The database is unavailable, try again later");
  // A session that cannot be loaded answers through the error handler.
  r = server.Get("/ping", {{"Cookie", "session_id=6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(boost::json::parse(r.body).at("success"), false);
  EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << r.body;
}

TEST(TenantKey, ADeletedTenantIsRefusedOnItsNextRequest) {
  TestServer server(ChainConfig("tenant_delete"));
  auto key = testsupport::CreateTenant(server.database());
  EXPECT_EQ(server.Get("/ping", {{"X-Client-Key", key}}).status, 200);
  db::Clients update;
  update.is_active = false;
  db::UpdateNonZero(server.database(), db::clients_table, update, db::Where<db::Clients>{}.Id(key));
  EXPECT_EQ(server.Get("/ping", {{"X-Client-Key", key}}).status, 401);
}

// Changes made by another process on the same database: every kind of change that ends a
// tenant reaches a process that already let the tenant's requests through.
TEST(TenantKey, ATenantEndedByAnotherProcessIsRefused) {
  TestServer server(ChainConfig("tenant_notify"));
  auto& keys = server.tenant_keys();
  // Until the listener runs, nothing is remembered; wait for it so that the case below is real.
  // (Bounded waits: a missing listener or notification fails the test rather than hanging it.)
  const auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 30000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  ASSERT_TRUE(wait_until([&] { return keys.Listening(); })) << "the listener never started";
  pqxx::connection other(server.cfg().postgres.dsn);
  struct Case {
    const char* name;
    const char* sql;  // $1: the tenant
  } cases[] = {
      {"deleted", "DELETE FROM clients WHERE id = $1"},
      {"deactivated", "UPDATE clients SET is_active = false WHERE id = $1"},
      {"all removed", "TRUNCATE clients CASCADE"},
  };
  for (const auto& c : cases) {
    auto key = testsupport::CreateTenant(server.database(), true, c.name);
    // (Each change ends the listener's connection; it listens again shortly.)
    ASSERT_TRUE(wait_until([&] { return keys.Listening(); })) << c.name << ": the listener did not come back";
    for (int i = 0; i < 2; ++i) ASSERT_EQ(server.Get("/ping", {{"X-Client-Key", key}}).status, 200) << c.name;
    const auto before = keys.Invalidations();
    {
      pqxx::nontransaction change(other);
      if (std::string_view(c.sql).find("$1") != std::string_view::npos)
        change.exec_params(c.sql, key);
      else
        change.exec(c.sql);
    }
    // The very next request, with no wait for the notification.
    EXPECT_EQ(server.Get("/ping", {{"X-Client-Key", key}}).status, 401) << c.name;
    // And this process did hear of the change.
    EXPECT_TRUE(wait_until([&] { return keys.Invalidations() != before; })) << c.name << ": never heard of it";
  }
}

class ChainOrder : public ::testing::Test {
 protected:
  void Start(std::function<void(config::Config&)> tweak) {
    auto cfg = ChainConfig("chain_order");
    tweak(cfg);
    server_ = std::make_unique<TestServer>(cfg, std::vector<std::string>{"-migrate"});
    key_ = testsupport::CreateTenant(server_->database());
  }
  std::unique_ptr<TestServer> server_;
  std::string key_;
};

TEST_F(ChainOrder, APreflightIsAnsweredWithoutATenantKey) {
  Start([](config::Config& c) {
    c.middleware.cors.enable = true;
    c.middleware.cors.allow_origins = "http://localhost:3000, https://site.example";
  });
  auto r = server_->Send(
      Request{.method = "OPTIONS",
              .path = "/ping",
              .headers = {{"Origin", "https://site.example"}, {"Access-Control-Request-Method", "POST"}}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "https://site.example");
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Access-Control-Max-Age"), "12");
  EXPECT_EQ(SessionRows(server_->database()), 0);
  // A malformed Origin is simply not allowed.
  r = server_->Get("/ping", {{"Origin", "javascript:alert(1)"}, {"X-Client-Key", key_}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
}

TEST_F(ChainOrder, TheRateLimitComesBeforeTheTenantCheck) {
  Start([](config::Config& c) {
    c.middleware.limiter.enable = true;
    c.middleware.limiter.max = 2;
  });
  EXPECT_EQ(server_->Get("/ping").status, 400);
  EXPECT_EQ(server_->Get("/ping").status, 400);
  auto r = server_->Get("/ping");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "Too Many Requests");
  EXPECT_FALSE(r.Header("Retry-After").empty());
}

TEST_F(ChainOrder, ACsrfRefusalStopsBeforeTheTenantCheck) {
  Start([](config::Config& c) { c.middleware.csrf.enable = true; });
  // No tenant key either: the CSRF step answers first and nothing after it runs.
  auto r = server_->Send(Request{.method = "POST", .path = "/ping"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"CSRF protection: missing csrf token in header"})");
}

TEST_F(ChainOrder, WithEverySwitchOffTheTenantKeyIsStillNeeded) {
  Start([](config::Config&) {});
  EXPECT_EQ(server_->Get("/ping").status, 400);
  auto r = server_->Send(Request{.method = "POST", .path = "/ping", .headers = {{"X-Client-Key", key_}}});
  EXPECT_EQ(r.status, 405);  // passes every step; only the route is GET
  EXPECT_EQ(server_->Get("/monitor", {{"X-Client-Key", key_}}).status, 404);
  // CSRF off: no token to hand out, and no session rows.
  r = server_->Get("/csrf-token", {{"X-Client-Key", key_}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(boost::json::parse(r.body).at("messages").at(0), "Failed to retrieve CSRF token");
  EXPECT_EQ(SessionRows(server_->database()), 0);
}

TEST_F(ChainOrder, TheMonitorPageNeedsAKeyAndAnswersJson) {
  Start([](config::Config& c) {
    c.middleware.monitor.enable = true;
    c.middleware.monitor.path = "/monitor";
  });
  EXPECT_EQ(server_->Get("/monitor").status, 400);
  auto r = server_->Get("/monitor", {{"X-Client-Key", key_}, {"Accept", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(boost::json::parse(r.body).is_object());
  r = server_->Get("/monitor", {{"X-Client-Key", key_}});
  EXPECT_NE(r.body.find("refresh"), std::string::npos);
}

class Csrf : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = ChainConfig("csrf");
    cfg.middleware.csrf.enable = true;
    cfg.middleware.csrf.cookie_http_only = true;
    server_ = std::make_unique<TestServer>(cfg, std::vector<std::string>{"-migrate"});
    key_ = testsupport::CreateTenant(server_->database());
  }

  // A fresh client's token and cookies.
  struct Client {
    std::string token, session, cookie;
  };
  Client Fresh() {
    auto r = server_->Get("/csrf-token", {{"X-Client-Key", key_}});
    EXPECT_EQ(r.status, 200) << r.body;
    auto body = boost::json::parse(r.body);
    EXPECT_EQ(body.at("success"), true);
    Client c;
    c.token = std::string(body.at("csrf_token").as_string());
    c.session = CookieValue(r, "session_id");
    c.cookie = CookieValue(r, "csrf_");
    EXPECT_EQ(c.cookie, c.token);
    return c;
  }
  HttpResponse Post(const Client& c, std::string header_token,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    Request r{.method = "POST", .path = "/ping"};
    r.headers = {{"X-Client-Key", key_}, {"Cookie", "session_id=" + c.session + "; csrf_=" + c.cookie}};
    if (!header_token.empty()) r.headers.push_back({"X-Csrf-Token", header_token});
    for (auto& h : extra) r.headers.push_back(h);
    return server_->Send(r);
  }
  void ExpectRefused(const HttpResponse& r, const std::string& reason) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"CSRF protection: )" + reason + "\"}");
  }

  std::unique_ptr<TestServer> server_;
  std::string key_;
};

TEST_F(Csrf, AFreshClientGetsATokenAndItsCookiesAndOneStoredSession) {
  auto r = server_->Get("/csrf-token", {{"X-Client-Key", key_}});
  ASSERT_EQ(r.status, 200);
  auto session = CookieLine(r, "session_id");
  auto csrf = CookieLine(r, "csrf_");
  EXPECT_NE(session.find("max-age=86400"), std::string::npos) << session;
  EXPECT_NE(session.find("HttpOnly"), std::string::npos) << session;
  EXPECT_NE(session.find("SameSite=Lax"), std::string::npos) << session;
  EXPECT_NE(csrf.find("max-age=3600"), std::string::npos) << csrf;
  EXPECT_NE(csrf.find("SameSite=Lax"), std::string::npos) << csrf;
  EXPECT_NE(r.Header("Vary").find("Cookie"), std::string::npos);
  EXPECT_EQ(SessionRows(server_->database()), 1);
}

TEST_F(Csrf, APostWithTheTokenPassesAndKeepsTheSameToken) {
  auto c = Fresh();
  auto r = Post(c, c.token);
  EXPECT_EQ(r.status, 405) << r.body;  // past CSRF and the tenant check; /ping is GET only
  // A safe request with both cookies keeps the token.
  auto again = server_->Get("/csrf-token",
                            {{"X-Client-Key", key_}, {"Cookie", "session_id=" + c.session + "; csrf_=" + c.cookie}});
  EXPECT_EQ(boost::json::parse(again.body).at("csrf_token"), boost::json::value(c.token));
  EXPECT_EQ(SessionRows(server_->database()), 1);
}

TEST_F(Csrf, RefusedPosts) {
  auto c = Fresh();
  ExpectRefused(Post(c, ""), "missing csrf token in header");
  ExpectRefused(Post(c, "not-the-token"), "csrf token invalid");
  ExpectRefused(Post(c, "\xc3\xa9\xff\t!"), "csrf token invalid");
  // Cookie and header agree, but the session never issued that token: the cookie is cleared.
  Client forged = c;
  forged.cookie = "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  auto r = Post(forged, forged.cookie);
  ExpectRefused(r, "csrf token not found");
  EXPECT_NE(CookieLine(r, "csrf_").find("max-age=-1"), std::string::npos);
  // Behind a TLS proxy the Referer must name this host.
  ExpectRefused(Post(c, c.token, {{"X-Forwarded-Proto", "https"}}), "referer not supplied");
  ExpectRefused(Post(c, c.token, {{"X-Forwarded-Proto", "https"}, {"Referer", "https://evil.example/x"}}),
                "referer invalid");
  EXPECT_EQ(Post(c, c.token, {{"X-Forwarded-Proto", "https"}, {"Referer", "https://localhost/page"}}).status, 405);
}

TEST_F(Csrf, AnExpiredTokenIsReplacedOnTheNextSafeRequest) {
  auto c = Fresh();
  // Age the token inside the stored session by an hour.
  server_->database().Exec(
      "UPDATE csrf_token_records SET value = convert_to(jsonb_set(convert_from(value, 'UTF8')::jsonb, "
      "'{csrf,expires}', to_jsonb(1000))::text, 'UTF8')");
  ExpectRefused(Post(c, c.token), "csrf token not found");
  auto fresh = server_->Get("/csrf-token", {{"X-Client-Key", key_}, {"Cookie", "session_id=" + c.session}});
  auto token = std::string(boost::json::parse(fresh.body).at("csrf_token").as_string());
  EXPECT_NE(token, c.token);
  Client renewed{token, c.session, token};
  EXPECT_EQ(Post(renewed, token).status, 405);
}

TEST_F(Csrf, ExpiredAndPurgedSessions) {
  auto c = Fresh();
  server_->database().Exec("UPDATE csrf_token_records SET expire_at = now() - interval '1 minute'");
  auto r = server_->Get("/ping", {{"X-Client-Key", key_}, {"Cookie", "session_id=" + c.session}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(boost::json::parse(r.body).at("messages"), boost::json::parse(R"(["CSRF token is expired"])"));
  server_->database().Exec("DELETE FROM csrf_token_records WHERE expire_at < now()");
  r = server_->Get("/ping", {{"X-Client-Key", key_}, {"Cookie", "session_id=" + c.session}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(boost::json::parse(r.body).at("messages"), boost::json::parse(R"(["record not found"])"));
  // A session id that is no UUID cannot name a row either.
  r = server_->Get("/ping", {{"X-Client-Key", key_}, {"Cookie", "session_id=' OR 1=1 --"}});
  EXPECT_EQ(boost::json::parse(r.body).at("messages"), boost::json::parse(R"(["record not found"])"));
}

TEST(CsrfCookies, AttributesFollowTheSettings) {
  auto cfg = ChainConfig("csrf_cookies");
  cfg.middleware.csrf.enable = true;
  cfg.middleware.csrf.cookie_name = "xsrf";
  cfg.middleware.csrf.cookie_same_site = "Strict";
  cfg.middleware.csrf.cookie_secure = true;
  cfg.middleware.csrf.cookie_session_only = true;
  TestServer server(cfg);
  auto key = testsupport::CreateTenant(server.database());
  auto r = server.Get("/csrf-token", {{"X-Client-Key", key}});
  ASSERT_EQ(r.status, 200);
  for (const char* name : {"xsrf", "session_id"}) {
    auto line = CookieLine(r, name);
    EXPECT_NE(line.find("secure"), std::string::npos) << line;
    EXPECT_NE(line.find("SameSite=Strict"), std::string::npos) << line;
    EXPECT_EQ(line.find("max-age"), std::string::npos) << line;  // session-only
    EXPECT_EQ(line.find("HttpOnly"), std::string::npos) << line;
  }
}

}  // namespace

#pragma once
// Shared fixtures of the API tests: fresh databases on the test cluster, the whole service
// started in-process on an ephemeral port, and a raw HTTP client.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.hpp"

namespace config {
struct Config;
}  // namespace config
namespace logger {
class Logger;
}
namespace web {
class App;
}
namespace db {
class Database;
}
namespace middleware {
class TenantKeys;
}
namespace modules {
struct Modules;
}
namespace router {
class Router;
}

namespace testsupport {

// `prefix` followed by a text no other call of this process run gives (the process id, a count).
std::string Unique(const std::string& prefix);
// `n` bytes of a fixed pseudo-random sequence per `seed`.
std::string RandomBytes(size_t n, unsigned seed = 42);

// The text of the std::runtime_error `call` throws; empty when it returns.
std::string ErrorOf(const std::function<void()>& call);

// The test cluster's maintenance database ($TEST_PG_DSN).
std::string AdminDsn();
// A new, empty database on the test cluster; returns its DSN.
std::string CreateEmptyDatabase(const std::string& prefix);

// Inserts a tenant row directly; returns its key.
std::string CreateTenant(db::Database& database, bool active = true, const std::string& name = "Tenant");

// An approval workflow of the tenant (none: of no tenant) with one active step per level id, at
// `orders` (1, 2, 3... when empty), each named "step <order>"; returns its id.
int32_t CreateWorkflow(db::Database& database, const std::optional<std::string>& tenant,
                       const std::vector<int32_t>& levels = {}, const std::vector<int32_t>& orders = {},
                       bool is_default = false, bool active = true);
// A level of `tenant` written directly (active); `name` empty gets a unique one. Returns its id.
int32_t InsertLevel(db::Database& database, const std::string& tenant, int32_t number,
                    std::optional<int32_t> parent = std::nullopt, std::string name = "");
// An article of `tenant` written directly, with a unique title; returns its id.
int32_t InsertArticle(db::Database& database, const std::string& tenant);

// A configuration for tests: listens on 127.0.0.1:0, every middleware switch off, quiet log.
config::Config TestConfig(const std::string& dsn);

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // first value, case-insensitive
  boost::json::value Json() const { return boost::json::parse(body); }
  // The envelope's first message; the body itself when it is not an envelope with one.
  std::string Message() const;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request on a fresh connection (Connection: close).
HttpResponse Send(uint16_t port, const Request& request);
// Writes raw bytes, then reads until the server closes or `wait` passes; returns what came back.
std::string RawExchange(uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(3000), bool half_close = false);
HttpResponse ParseResponse(const std::string& raw);

// The whole service, started as main() starts it, with `args` as its command line.
class TestServer {
 public:
  // `routes` (optional) adds routes of the test's own, behind the middleware chain and after the
  // service's own routes.
  using ExtraRoutes = std::function<void(web::App&, db::Database&)>;
  explicit TestServer(config::Config cfg, std::vector<std::string> args = {"-migrate"}, ExtraRoutes routes = {});
  ~TestServer();
  uint16_t port() const;
  const config::Config& cfg() const;
  std::shared_ptr<logger::Logger> log() const;
  HttpResponse Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) const;
  HttpResponse Send(Request r) const { return testsupport::Send(port(), r); }
  db::Database& database() const;
  // The service's modules, to call operations that no route serves.
  modules::Modules& modules() const;
  // Lines the service's log wrote since start.
  std::vector<std::string> LogLines() const;
  // The object-storage client's plain lines since start (without their date and time).
  std::vector<std::string> PlainLogLines() const;
  // The publication scheduler's lines since start.
  std::vector<std::string> SchedulerLines() const;
  // Waits until the audit trail has written a row for every request answered so far.
  void DrainAudit() const;
  // The application, to inspect its route stack.
  web::App& app() const;
  // The router, whose document holds each route's description as mounted.
  const router::Router& router() const;
  // What the tenant key check remembers.
  middleware::TenantKeys& tenant_keys() const;
  // "Bearer ..." of a signed-in user of no tenant, made at first use: the caller a fixture uses for
  // the writes (and the staff's reads) that need one, where its test is not about who calls.
  std::string Staff() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One JSON request as a front end sends it: the tenant key (none when empty), the body as JSON
// (none when empty) and the Authorization header (none when empty).
HttpResponse Call(const TestServer& server, const std::string& method, const std::string& path,
                  const std::string& body = "", const std::string& key = "", const std::string& authorization = "");

// How AtOnce starts its requests: all together, or in turn, each once every request before it
// waits for a lock (or has finished), so that they queue for a lock in their order.
enum class Arrival { Together, InTurn };

// Runs `n` requests (request(i) on a thread each) while a transaction of the test's own on the
// database `dsn` holds the row lock that `lock_sql` takes, releasing it once all of them wait for
// a lock (or have finished, when they do not wait), so they meet at the lock.
std::vector<HttpResponse> AtOnce(const std::string& dsn, const std::string& lock_sql, int n,
                                 const std::function<HttpResponse(int)>& request, Arrival arrival = Arrival::Together);

// Waits, at most `limit`, until `n` sessions on the database `dsn` wait for a lock; false when
// they did not in time.
bool WaitForLockWaiters(const std::string& dsn, int n, std::chrono::seconds limit = std::chrono::seconds(30));

// A conflict planted for a test: the first insert into `table` of a row for which `when` holds
// (SQL over NEW) runs `first` (PL/pgSQL statements, e.g. a wait for a lock the test holds) and then
// fails as a serialization failure (40001), as if it had met another transaction; later inserts
// pass. The transaction runner then runs its body again. Removed when the object goes.
class ConflictOnce {
 public:
  ConflictOnce(db::Database& database, const std::string& table, const std::string& when,
               const std::string& first = "");
  ~ConflictOnce();
  ConflictOnce(const ConflictOnce&) = delete;
  ConflictOnce& operator=(const ConflictOnce&) = delete;
  // Whether the planted failure has happened.
  bool Fired() const;

 private:
  db::Database& database_;
  std::string name_, table_;
};

// A TCP relay on loopback to `target` ("<IPv4 address>:<port>"), to take an outside service away
// from a running server: Stop() closes the relay and every connection through it, so the server
// is refused from then on.
class Relay {
 public:
  explicit Relay(const std::string& target);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // "127.0.0.1:<port>", to configure in the target's place.
  std::string endpoint() const;
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Stops the test cluster (scripts/pg; its directory and port in TEST_PG_DIR and TEST_PG_PORT,
// which scripts/test sets) and starts it again, at the latest when it goes out of scope.
class ClusterOutage {
 public:
  // False when the environment names no cluster to stop (the test then skips).
  static bool Possible();
  ClusterOutage();
  ~ClusterOutage();
  ClusterOutage(const ClusterOutage&) = delete;
  ClusterOutage& operator=(const ClusterOutage&) = delete;
  void End();
  // The cluster's port, which no answer may name.
  static std::string Port();

 private:
  bool down_ = false;
};

// An account of the tenant with a level of its own (number 3); returns its "Bearer <access token>".
std::string SignedInUser(const TestServer& server, const std::string& tenant_key);
// An account of the tenant at a level numbered 1 (the top; the approval set-up and ending the
// tenant need it); returns its "Bearer <access token>".
std::string TopLevelUser(const TestServer& server, const std::string& tenant_key);
// An account of no tenant (the platform's staff; its level is one of `tenant_key`'s); returns its
// "Bearer <access token>".
std::string PlatformUser(const TestServer& server, const std::string& tenant_key);

// A signed-in account, made the way scripts/bootstrap makes the first one: the identity account
// through the admin API, the users row written directly. Account administration needs such a
// user, so tests make their first one here and the rest through the routes.
struct Account {
  int64_t id = 0;
  std::string username, keycloak_id;
  std::string bearer;  // "Bearer <access token>"
};
// `tenant` empty: a user of no tenant. A `username` left empty gets a unique one.
Account CreateAccount(const TestServer& server, const std::string& tenant, int64_t level_id, std::string username = "",
                      const std::string& password = "Secret-1");

}  // namespace testsupport

namespace testsupport {

// The identity stand-in that scripts/test started, from its environment: KEYCLOAK_URL,
// KEYCLOAK_REALM, KEYCLOAK_CLIENT_ID, KEYCLOAK_CLIENT_SECRET, KEYCLOAK_ADMIN_USERNAME,
// KEYCLOAK_ADMIN_PASSWORD. A variable that is not set leaves its field empty.
config::KeycloakSettings KeycloakSettings();

}  // namespace testsupport

namespace testsupport {

// The mail stand-in that scripts/test started, from its environment: SMTP_HOST, SMTP_PORT,
// SMTP_USERNAME, SMTP_PASSWORD, SMTP_FROM_ADDRESS, SMTP_FROM_NAME. A variable that is not set
// leaves its field empty (zero). The client itself reads SMTP_CA_FILE.
config::SmtpSettings SmtpSettings();

// The object store that scripts/test started, from its environment: S3_ENDPOINT, S3_ACCESS_KEY,
// S3_SECRET_KEY, S3_LOCATION; plain HTTP, bucket "publishing-test".
config::MinioStorageConfig MinioSettings();

// A message the mail stand-in accepted, as a mail reader sees it.
struct Mail {
  std::string envelope_from;
  std::vector<std::string> envelope_to;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, unfolded, in order
  std::string subject;                                       // decoded
  std::string from, to;                                      // the header values as sent
  std::string from_name, to_name;                            // their display names, decoded
  std::string html;                                          // the HTML part, transfer encoding and charset undone
  // What a strict reader objects to (parser defects, encoded words that are not whole
  // characters on their own or too long, over-long lines); empty for a well-formed mail.
  std::vector<std::string> defects;
  std::string Header(const std::string& name) const;  // first value, case-insensitive
};

// Every message in $SMTP_MAILDIR, oldest first.
std::vector<Mail> ReadMail();

}  // namespace testsupport

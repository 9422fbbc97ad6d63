/*
 * Runs the real service inside the test process and talks to it over loopback sockets. TestServer
 * builds the object graph from a config and starts it on a free port; Send turns a Request into
 * bytes and parses what comes back. Tenants, levels and workflows are inserted directly, while
 * accounts also exist in the identity server so that they can log in. AtOnce, ConflictOnce, Relay
 * and ClusterOutage bring about lock queues, retries and outages at a chosen moment. Addresses and
 * credentials of the outside services come from environment variables.
 */
#include "support/support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <pqxx/pqxx>

#include "app/acting/acting_user.hpp"
#include "app/boot/lifecycle.hpp"
#include "app/boot/scheduler.hpp"
#include "app/boot/webserver.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"
#include "app/middleware/middleware.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/modules.hpp"
#include "app/router/router.hpp"
#include "auth/token.hpp"
#include "base/uuid.hpp"
#include "clients/identity_client.hpp"
#include "clients/mailer.hpp"
#include "clients/object_store.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"

namespace testsupport {

// Joins the prefix, process id and a counter: process 812 makes late-812n0, then late-812n1. The n
// keeps the two numbers apart, as 1 and 23 would otherwise read like 12 and 3. The counter is
// atomic, so threads may call this together.
std::string Unique(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(::getpid()) + "n" + std::to_string(n++);
}

// Gives "" when nothing was thrown. Exceptions that are not runtime_errors pass through to the
// test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

// A variable that is set but empty counts as unset.
std::string AdminDsn() {
  const char* env = std::getenv("TEST_PG_DSN");
  return env && *env ? env : "postgresql://postgres@127.0.0.1:54329/postgres";
}

// Names the database after the process and a counter, so test programs running side by side on one
// cluster do not meet, and returns the DSN for it.
std::string CreateEmptyDatabase(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  pqxx::connection admin(AdminDsn());
  // PostgreSQL refuses CREATE and DROP DATABASE inside a transaction block, so the statements run
  // without one.
  pqxx::nontransaction tx(admin);
  // Process ids come round again, so a database of this name may be left from an earlier run.
  tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(name));
  tx.exec("CREATE DATABASE " + tx.quote_name(name));
  std::string base = AdminDsn();
  // Swaps the database name and keeps the options: a DSN ending in /postgres?sslmode=disable ends
  // in /viewer_cache_812_0?sslmode=disable. The last slash of the admin DSN must be the one before
  // the database name.
  auto slash = base.rfind('/');
  auto query = base.find('?', slash);
  return base.substr(0, slash + 1) + name + (query == std::string::npos ? "" : base.substr(query));
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// platform and run. The low eight bits of each number are kept.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The returned id is also the key that tests send in the X-Client-Key header to act for this
// tenant.
std::string CreateTenant(db::Database& database, bool active, const std::string& name) {
  db::Clients c;
  c.id = service::NewUuid();
  c.name = name;
  c.created_by_id = 1;
  c.is_active = active;
  db::Insert(database, db::clients_table, c);
  return c.id;
}

// The alias is unique even when the caller chooses the name, so several levels may share a name.
int32_t InsertLevel(db::Database& database, const std::string& tenant, int32_t number, std::optional<int32_t> parent,
                    std::string name) {
  db::UserLevels l;
  l.name = name.empty() ? Unique("level") : std::move(name);
  l.alias_name = Unique("level");
  l.level_number = number;
  l.parent_level_id = parent;
  l.client_id = tenant;
  l.is_active = true;
  db::Insert(database, db::user_levels_table, l);
  return l.id;
}

int32_t InsertArticle(db::Database& database, const std::string& tenant) {
  db::Articles a;
  a.title = Unique("article");
  a.client_id = tenant;
  db::Insert(database, db::articles_table, a);
  return a.id;
}

// An empty key, body or authorization leaves its header out altogether, which is how a test sends
// a request without a tenant or a login.
HttpResponse Call(const TestServer& server, const std::string& method, const std::string& path, const std::string& body,
                  const std::string& key, const std::string& authorization) {
  Request r{.method = method, .path = path, .body = body};
  if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
  if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  if (!authorization.empty()) r.headers.push_back({"Authorization", authorization});
  return server.Send(r);
}

// Makes requests collide: lock_sql takes a lock they need, they pile up behind it, and the commit
// lets them go together. The wait has no time limit, so each request must either block on a lock
// or finish. No unrelated work should be waiting for locks in that database, since it would be
// counted too.
std::vector<HttpResponse> AtOnce(const std::string& dsn, const std::string& lock_sql, int n,
                                 const std::function<HttpResponse(int)>& request, Arrival arrival) {
  // The holder keeps its transaction open throughout, so the counting needs a second connection.
  pqxx::connection holder(dsn), watcher(dsn);
  pqxx::work lock(holder);
  lock.exec(lock_sql);
  // Sized before the threads start, so each writes to its own element and no lock is needed; the
  // joins make the results visible here.
  std::vector<HttpResponse> out(n);
  std::atomic<int> done = 0;
  std::vector<std::thread> threads;
  // Returns once each of the `started` requests waits for a lock or has finished.
  const auto settled = [&](int started) {
    for (;;) {
      // Activity data can stay frozen for the length of a transaction, so each pass asks outside
      // one to see the present state.
      pqxx::nontransaction q(watcher);
      const auto waiting =
          q.exec1(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'")
              [0]
                  .as<int>();
      // With three requests started, two waiting and one finished add up to 3 and end the wait.
      // Counting the finished ones matters because a request that is refused early never waits.
      if (waiting + done >= started) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      out[i] = request(i);
      ++done;
    });
    // In turn, the next request starts once the earlier ones wait or are done, so they queue for
    // the lock in the order of their index.
    if (arrival == Arrival::InTurn) settled(i + 1);
  }
  settled(n);
  // Releases the queue. It is a commit, so changes made by lock_sql stay in the database.
  lock.commit();
  for (auto& t : threads) t.join();
  return out;
}

// Counts lock waiters as AtOnce does, but ignores finished requests and gives up with false after
// the limit, leaving the caller to report it.
bool WaitForLockWaiters(const std::string& dsn, int n, std::chrono::seconds limit) {
  pqxx::connection watcher(dsn);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    pqxx::nontransaction q(watcher);
    const auto waiting =
        q.exec1(
             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'")[0]
            .as<int>();
    if (waiting >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Plants a trigger that makes the first matching insert fail with SQLSTATE 40001, a serialization
// failure, and lets later ones through. All the arguments go into the SQL as written: `when` is a
// condition on the new row, and `first` holds statements that run just before the failure, so it
// must end in a semicolon unless empty.
ConflictOnce::ConflictOnce(db::Database& database, const std::string& table, const std::string& when,
                           const std::string& first)
    : database_(database), name_(Unique("conflict_once_")), table_(table) {
  // A sequence, because it is not undone with the transaction the failure undoes.
  database_.Exec("CREATE SEQUENCE " + name_ + "_fired");
  // The first matching row draws 1 and raises; the retry draws 2 and is inserted. What `first` did
  // is rolled back with the failed transaction, while the sequence keeps its step. Rows that fail
  // the condition never reach the function and draw nothing.
  database_.Exec("CREATE FUNCTION " + name_ + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF nextval('" + name_ +
                 "_fired') = 1 THEN " + first +
                 " RAISE EXCEPTION 'a conflict planted by a test' USING ERRCODE = '40001'; END IF; RETURN NEW; END $$");
  database_.Exec("CREATE TRIGGER " + name_ + " BEFORE INSERT ON " + table_ + " FOR EACH ROW WHEN (" + when +
                 ") EXECUTE FUNCTION " + name_ + "()");
}

// The trigger goes first, since PostgreSQL will not drop a function that a trigger still uses.
ConflictOnce::~ConflictOnce() {
  try {
    database_.Exec("DROP TRIGGER " + name_ + " ON " + table_);
    database_.Exec("DROP FUNCTION " + name_ + "()");
    database_.Exec("DROP SEQUENCE " + name_ + "_fired");
  } catch (const std::exception&) {
    // The test's database goes with the test run.
  }
}

// A new sequence has is_called false, and the first nextval sets it to true. Its last_value would
// not do, being 1 both before and after that call.
bool ConflictOnce::Fired() const {
  return database_.Exec("SELECT is_called FROM " + name_ + "_fired")[0][0].as<bool>();
}

// Shared by the accepting thread and one thread per connection. They hold a plain pointer to it,
// which stays good because Stop joins them before the Relay lets go of the state. The mutex guards
// the thread list; the flag is atomic and is looked at about every 100 ms.
struct Relay::State {
  sockaddr_in target{};
  int listener = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::vector<std::thread> threads;

  // Copies bytes both ways until either side closes or the relay stops.
  void Pump(int client) {
    // Each client gets its own connection to the target. If the target refuses, the client's
    // connection is simply closed, much as if the target had dropped it.
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[64 * 1024];
    while (!stopping) {
      // The timeout is there so that an idle connection still notices the stop flag.
      if (::poll(fds, 2, 100) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        // Index 0 is the client and 1 the server, so 1 - i is the opposite side. An end of stream,
        // an error or an incomplete send on either side ends both directions.
        closed = n <= 0 || ::send(fds[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }
};

// Accepts just a numeric IPv4 address with a port, split at the last colon; a host name is refused
// before a socket is opened.
Relay::Relay(const std::string& target) : state_(std::make_shared<State>()) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos ||
      ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &state_->target.sin_addr) != 1)
    throw std::invalid_argument("a relay needs an IPv4 address and a port: " + target);
  state_->target.sin_family = AF_INET;
  state_->target.sin_port = htons(uint16_t(std::stoi(target.substr(colon + 1))));
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks a free one and getsockname reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state_->listener, 64) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("the relay cannot listen");
  state_->port = ntohs(addr.sin_port);
  // Held while the accepting thread is added, because that thread may append to the same list as
  // soon as it runs.
  std::lock_guard lock(state_->mu);
  state_->threads.emplace_back([state = state_.get()] {
    pollfd p{state->listener, POLLIN, 0};
    while (!state->stopping) {
      // Wakes up every 100 ms at the latest to look at the stop flag.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(state->listener, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(state->mu);
      state->threads.emplace_back([state, client] { state->Pump(client); });
    }
  });
}

Relay::~Relay() { Stop(); }

std::string Relay::endpoint() const { return "127.0.0.1:" + std::to_string(state_->port); }

// The exchange lets the first call alone do the work, so a test may stop the relay early and the
// destructor then finds nothing to do. After that first call returns, the relayed connections are
// closed and new ones are refused.
void Relay::Stop() {
  if (state_->stopping.exchange(true)) return;
  // The accepting thread is first in the list and adds no thread once it has seen the flag.
  for (size_t i = 0;; ++i) {
    std::thread t;
    {
      // The lock is released before the join: the accepting thread may need it to add a last
      // connection, and holding it while waiting for that thread would block both. An index is
      // used because the list can still grow during the first join.
      std::lock_guard lock(state_->mu);
      if (i == state_->threads.size()) break;
      t = std::move(state_->threads[i]);
    }
    t.join();
  }
  ::close(state_->listener);
}

namespace {
// An account at a level of its own, numbered `number`, of `tenant_key`; `own_tenant` false makes
// the account one of no tenant.
std::string AccountAtLevel(const TestServer& server, const std::string& tenant_key, int32_t number,
                           bool own_tenant = true) {
  // One unique name serves as the level's alias and the username. The level belongs to the tenant
  // even when the account is made without one.
  const auto name = Unique("acting");
  db::UserLevels level{
      .name = "Level", .alias_name = name, .level_number = number, .client_id = tenant_key, .is_active = true};
  db::Insert(server.database(), db::user_levels_table, level);
  return CreateAccount(server, own_tenant ? tenant_key : "", level.id, name).bearer;
}
}  // namespace

std::string SignedInUser(const TestServer& server, const std::string& tenant_key) {
  return AccountAtLevel(server, tenant_key, 3);
}
// Differs from SignedInUser in the level number, 1 instead of 3.
std::string TopLevelUser(const TestServer& server, const std::string& tenant_key) {
  return AccountAtLevel(server, tenant_key, 1);
}
// Has the same level number as SignedInUser, but its user row carries no tenant.
std::string PlatformUser(const TestServer& server, const std::string& tenant_key) {
  return AccountAtLevel(server, tenant_key, 3, false);
}

// The base for test servers, with port 0 so that several can run at once, each on a port the
// system picks. Service settings whose environment variables are unset stay empty.
config::Config TestConfig(const std::string& dsn) {
  config::Config c;
  c.app.name = "test-service";
  c.app.port = "127.0.0.1:0";
  c.app.domain = "http://localhost";
  c.postgres.dsn = dsn;
  c.postgres.log_mode = "NONE";
  c.logger.level = "info";
  c.keycloak = KeycloakSettings();
  c.smtp = SmtpSettings();
  c.minio = MinioSettings();
  return c;
}

// Names are compared without regard to case, and the first of repeated headers wins. A missing
// header and an empty one both give "".
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

// Falls back to the raw body when it is not the JSON envelope, so a failed comparison shows what
// actually came.
std::string HttpResponse::Message() const {
  try {
    return std::string(Json().at("messages").at(0).as_string());
  } catch (const std::exception&) {
    return body;
  }
}

namespace {

// The caller owns the returned descriptor and has to close it.
int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// Sizes are hexadecimal. For a chunk of size 5 holding hello, the line break is at 1, the data
// starts at 3, and the next size is read at 1 + 2 + 5 + 2 = 10. A zero size ends the body; one cut
// off before that gives the part that arrived.
std::string Dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

}  // namespace

// Sends the bytes as they are, even malformed ones, and returns what arrives until the server
// closes or the wait is over. A timeout is not an error: the caller gets what came so far,
// possibly nothing.
std::string RawExchange(uint16_t port, const std::string& bytes, std::chrono::milliseconds wait, bool half_close) {
  int fd = Connect(port);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (e.g. on a huge body)
    sent += static_cast<size_t>(n);
  }
  // Tells the server that no more bytes will come, while its answer can still be read.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// An answer without a complete head comes back as an untouched HttpResponse rather than an
// exception.
HttpResponse ParseResponse(const std::string& raw) {
  HttpResponse r;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return r;
  // In "HTTP/1.1 200" the version and the space take nine characters and the code the next three,
  // hence the minimum of 12 above.
  r.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  // The last header line ends exactly at head_end, so the step past its line break leaves the
  // loop. Without headers the position starts beyond head_end and the loop is skipped.
  while (pos < head_end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  r.body = raw.substr(head_end + 4);
  // Has to follow the header loop, as it depends on a header.
  if (strcasecmp(r.Header("Transfer-Encoding").c_str(), "chunked") == 0) r.body = Dechunk(r.body);
  return r;
}

// Asks for the connection to be closed after the answer, since RawExchange reads until then; a
// connection kept open would cost the full wait.
HttpResponse Send(uint16_t port, const Request& request) {
  std::string raw = request.method + " " + request.path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  bool has_length = false;
  for (const auto& [k, v] : request.headers) {
    raw += k + ": " + v + "\r\n";
    // A length given by the test is sent as it stands, so a wrong one can be tried. Otherwise POST
    // and PUT state even an empty body as 0, and other methods state a length when there is a
    // body.
    if (strcasecmp(k.c_str(), "Content-Length") == 0) has_length = true;
  }
  if (!has_length && (!request.body.empty() || request.method == "POST" || request.method == "PUT"))
    raw += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  raw += "\r\n" + request.body;
  // Generous: a test may wait on a refusing outside service (e.g. the identity server going away).
  return ParseResponse(RawExchange(port, raw, std::chrono::seconds(90)));
}

// Declared in order of dependence and destroyed in reverse, so the modules go before the clients
// and database they refer to. The captured lines and the mutex guarding them come last and are
// gone first, before the logger that writes to them.
struct TestServer::Impl {
  config::Config cfg;
  std::shared_ptr<logger::Logger> log;
  std::unique_ptr<web::App> app;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<middleware::Middleware> middleware;
  std::unique_ptr<clients::KeycloakConfig> keycloak;
  std::unique_ptr<auth::TokenVerifier> verifier;
  std::unique_ptr<clients::SmtpConfig> smtp;
  std::unique_ptr<clients::MinioStorage> minio;
  std::unique_ptr<modules::Modules> modules;
  std::unique_ptr<router::Router> router;
  std::unique_ptr<boot::Lifecycle> lifecycle;
  mutable std::mutex mu;
  std::string staff;  // TestServer::Staff, made at first use
  std::vector<std::string> lines;
  std::vector<std::string> plain_lines;
  std::vector<std::string> scheduler_lines;
};

TestServer::TestServer(config::Config cfg, std::vector<std::string> args, ExtraRoutes routes)
    : impl_(std::make_unique<Impl>()) {
  auto& s = *impl_;
  s.cfg = std::move(cfg);
  s.log = logger::NewLogger(s.cfg);
  // Set before the other parts are built, so their start-up lines are captured too. The callback
  // holds the Impl, whose address does not change, and may run on any thread that logs, hence the
  // lock.
  s.log->set_capture([impl = impl_.get()](std::string_view line) {
    std::lock_guard lock(impl->mu);
    impl->lines.emplace_back(line);
  });
  s.app = boot::NewHttpApp(s.cfg);
  s.database = std::make_unique<db::Database>(s.cfg, s.log);
  s.middleware = std::make_unique<middleware::Middleware>(*s.app, s.cfg);
  s.keycloak = std::make_unique<clients::KeycloakConfig>(s.cfg);
  s.verifier = std::make_unique<auth::TokenVerifier>(*s.keycloak);
  s.smtp = std::make_unique<clients::SmtpConfig>(s.cfg);
  s.minio = std::make_unique<clients::MinioStorage>(s.cfg);
  s.minio->set_plain_sink([impl = impl_.get()](std::string_view line) {
    std::lock_guard lock(impl->mu);
    impl->plain_lines.emplace_back(line);
  });
  s.modules = std::make_unique<modules::Modules>(s.cfg, *s.database, s.log,
                                                 modules::Clients{*s.keycloak, *s.verifier, *s.smtp, *s.minio});
  // The middleware exists before the modules do, so the function that finds a user's id is handed
  // over afterwards, and before the service starts.
  s.middleware->SetUserIdResolver(
      [m = s.modules.get()](std::string_view auth) { return m->acting_user.GetUserId(auth); });
  s.router = std::make_unique<router::Router>(*s.app, s.cfg, *s.modules, *s.database);
  s.lifecycle = std::make_unique<boot::Lifecycle>(s.log);
  boot::Start(*s.lifecycle, s.cfg, *s.app, *s.router, *s.middleware, *s.database, s.log, std::move(args));
  boot::RunScheduling(
      *s.lifecycle, [m = s.modules.get()] { m->articles().ExecuteScheduling(); }, std::chrono::minutes(1),
      [impl = impl_.get()](std::string_view line) {
        std::lock_guard lock(impl->mu);
        impl->scheduler_lines.emplace_back(line);
      });
  // After the start hook has installed the chain, so the test's routes run behind it.
  if (routes)
    s.lifecycle->Append(boot::Hook{.name = "test routes", .on_start = [&s, routes] { routes(*s.app, *s.database); }});
  // Construction so far has just lined up the hooks; this runs them. When the constructor returns,
  // the server is listening and can be sent requests.
  if (!s.lifecycle->Start(std::chrono::seconds(60))) throw std::runtime_error("service did not start");
  if (s.app->BoundPort() == 0) throw std::runtime_error("service is not listening");
}

// The service is stopped while its parts still exist. The capture is then removed, because a
// logger still held elsewhere could otherwise write into lines that are being destroyed.
TestServer::~TestServer() {
  impl_->lifecycle->Stop(std::chrono::seconds(15));
  impl_->log->set_capture(nullptr);
}

uint16_t TestServer::port() const { return impl_->app->BoundPort(); }
const config::Config& TestServer::cfg() const { return impl_->cfg; }
std::shared_ptr<logger::Logger> TestServer::log() const { return impl_->log; }
db::Database& TestServer::database() const { return *impl_->database; }
modules::Modules& TestServer::modules() const { return *impl_->modules; }

// Returns a copy made under the lock, since the scheduler may add a line at that moment.
std::vector<std::string> TestServer::SchedulerLines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->scheduler_lines;
}

HttpResponse TestServer::Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers) const {
  Request r;
  r.path = path;
  r.headers = std::move(headers);
  return Send(r);
}

std::vector<std::string> TestServer::LogLines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

std::vector<std::string> TestServer::PlainLogLines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->plain_lines;
}

void TestServer::DrainAudit() const { impl_->middleware->audit()->Drain(); }

web::App& TestServer::app() const { return *impl_->app; }
const router::Router& TestServer::router() const { return *impl_->router; }

// Without orders the steps are numbered from 1, so two levels give steps 1 and 2. Given orders
// must cover each level and may repeat or skip numbers. No tenant leaves both the workflow and its
// steps without one.
int32_t CreateWorkflow(db::Database& database, const std::optional<std::string>& tenant,
                       const std::vector<int32_t>& levels, const std::vector<int32_t>& orders, bool is_default,
                       bool active) {
  db::ApprovalWorkflows w;
  w.name = Unique("workflow");
  w.is_default = is_default;
  w.is_active = active;
  w.client_id = tenant;
  db::Insert(database, db::approval_workflows_table, w);
  for (size_t i = 0; i < levels.size(); ++i) {
    db::ApprovalWorkflowSteps s;
    s.workflow_id = w.id;
    s.step_order = orders.empty() ? int32_t(i + 1) : orders[i];
    s.step_name = "step " + std::to_string(s.step_order);
    s.required_user_level_id = levels[i];
    s.is_active = true;
    s.client_id = tenant;
    db::Insert(database, db::approval_workflow_steps_table, s);
  }
  return w.id;
}

// Creates the user in the identity server and a row that points to it, then logs in once. The
// bearer is not renewed, so it lasts as long as that token does.
Account CreateAccount(const TestServer& server, const std::string& tenant, int64_t level_id, std::string username,
                      const std::string& password) {
  if (username.empty()) username = Unique("acct");
  clients::KeycloakConfig keycloak(server.cfg());
  db::Users row;
  row.username = username;
  row.email = username + "@example.test";
  row.fullname = "Account " + username;
  row.user_level_id = static_cast<int32_t>(level_id);
  row.user_role_id = 1;
  row.is_active = true;
  // Comes before the insert, because the row stores the id that the identity server assigns.
  row.keycloak_id = keycloak.CreateUser(row.fullname, row.email, username, password);
  if (!tenant.empty()) row.client_id = tenant;
  db::Insert(server.database(), db::users_table, row);
  return {row.id, username, *row.keycloak_id, "Bearer " + keycloak.Login(username, password).access_token};
}
middleware::TenantKeys& TestServer::tenant_keys() const { return *impl_->middleware->tenant_keys(); }

// Creates the account at first use and hands out the same bearer afterwards.
std::string TestServer::Staff() const {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->staff.empty()) return impl_->staff;
  }
  // Made without holding the lock: the log capture takes the same mutex, so a line logged on this
  // thread would block it for good. Two threads may both get here; the first bearer stored is kept
  // and returned to both.
  auto bearer = PlatformUser(*this, CreateTenant(database(), true, "Staff's tenant"));
  std::lock_guard lock(impl_->mu);
  if (impl_->staff.empty()) impl_->staff = std::move(bearer);
  return impl_->staff;
}

}  // namespace testsupport

namespace testsupport {

namespace {

// Unset and empty look the same to the callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path Maildir() {
  auto dir = Env("SMTP_MAILDIR");
  if (dir.empty()) throw std::runtime_error("SMTP_MAILDIR is not set: run through scripts/test");
  return dir;
}

// A missing field or one of another type gives "", but the value itself must be an object, or this
// throws.
std::string Text(const boost::json::value& v, std::string_view key) {
  const auto* field = v.as_object().if_contains(key);
  return field && field->is_string() ? std::string(field->get_string()) : std::string();
}

// The array under `key`; empty when a record (of an older stand-in) has none.
boost::json::array Array(const boost::json::value& v, std::string_view key) {
  const auto* field = v.as_object().if_contains(key);
  return field && field->is_array() ? field->get_array() : boost::json::array();
}

// Returns a reference, so the fallback is a static empty object that outlives the call. A lookup
// through a missing field then ends in "" instead of an exception.
const boost::json::value& Field(const boost::json::value& v, std::string_view key) {
  static const boost::json::value empty = boost::json::object();
  const auto* field = v.as_object().if_contains(key);
  return field && field->is_object() ? *field : empty;
}

// The path is relative, so the tests must run from the folder that holds scripts. Output is
// discarded, and a failure shows as an exception naming the arguments.
void RunPg(const std::string& args) {
  if (std::system(("bash scripts/pg " + args + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("scripts/pg " + args + " failed");
}
}  // namespace

// Both variables are needed to stop the cluster and start it again, so a test asks this before
// making an outage.
bool ClusterOutage::Possible() { return !Env("TEST_PG_DIR").empty() && !Env("TEST_PG_PORT").empty(); }
std::string ClusterOutage::Port() { return Env("TEST_PG_PORT"); }

ClusterOutage::ClusterOutage() {
  RunPg("stop '" + Env("TEST_PG_DIR") + "'");
  // Reached once the stop has succeeded; if it throws, no object exists and nothing will try a
  // start.
  down_ = true;
}

ClusterOutage::~ClusterOutage() { End(); }

// The flag is cleared before the start, so if that throws, the destructor does not try again and
// throw a second time.
void ClusterOutage::End() {
  if (!down_) return;
  down_ = false;
  RunPg("start '" + Env("TEST_PG_DIR") + "' " + Port());
}

config::KeycloakSettings KeycloakSettings() {
  // Filled by position, so the order here must follow the order of the struct's fields.
  return {Env("KEYCLOAK_URL"),           Env("KEYCLOAK_REALM"),          Env("KEYCLOAK_CLIENT_ID"),
          Env("KEYCLOAK_CLIENT_SECRET"), Env("KEYCLOAK_ADMIN_USERNAME"), Env("KEYCLOAK_ADMIN_PASSWORD")};
}

config::SmtpSettings SmtpSettings() {
  auto port = Env("SMTP_PORT");
  // An unset port becomes 0, because stoll throws on empty text.
  return {Env("SMTP_HOST"),         port.empty() ? 0 : std::stoll(port),
          Env("SMTP_USERNAME"),     Env("SMTP_PASSWORD"),
          Env("SMTP_FROM_ADDRESS"), Env("SMTP_FROM_NAME")};
}

config::MinioStorageConfig MinioSettings() {
  return {.endpoint = Env("S3_ENDPOINT"),
          .access_key_id = Env("S3_ACCESS_KEY"),
          .secret_access_key = Env("S3_SECRET_KEY"),
          .use_ssl = false,
          .bucket_name = "publishing-test",
          .location = Env("S3_LOCATION")};
}

std::string Mail::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

// Reads the whole mail folder on each call, so mails of earlier tests are included and the caller
// has to pick out its own.
std::vector<Mail> ReadMail() {
  // NAME.json appears once NAME.eml is complete; names sort by arrival.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(Maildir()))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // Directory iteration has no set order, so the sort is what puts the mails in order of arrival.
  std::sort(files.begin(), files.end());
  std::vector<Mail> mails;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    auto record = boost::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    Mail m;
    m.envelope_from = Text(record, "envelope_from");
    for (const auto& to : Array(record, "envelope_to")) m.envelope_to.emplace_back(to.as_string());
    for (const auto& header : Array(record, "headers"))
      m.headers.emplace_back(header.at(0).as_string(), header.at(1).as_string());
    m.subject = Text(record, "subject");
    // These are the raw header values, while the names below come from the record's own parsed
    // fields and are empty when it has none.
    m.from = m.Header("From");
    m.to = m.Header("To");
    m.from_name = Text(Field(record, "from"), "name");
    m.to_name = Text(Field(record, "to"), "name");
    m.html = Text(record, "html");
    for (const auto& defect : Array(record, "defects")) m.defects.emplace_back(defect.as_string());
    mails.push_back(std::move(m));
  }
  return mails;
}

}  // namespace testsupport

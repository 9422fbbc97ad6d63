#pragma once
// The HTTP application: an ordered route stack (middleware and routes, matched in registration
// order, case-insensitively, trailing slash not significant), the single error handler, and the
// Beast server that runs each complete request on the thread that read it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net_address.hpp"
#include "config/config.hpp"
#include "web/context.hpp"

namespace web {

// Turns whatever a step or handler threw into an answer on the context.
using ErrorHandlerFn = std::function<void(Ctx&, std::exception_ptr)>;

struct Settings {
  std::string server_header;  // `Server` answer header; empty sends none
  std::string app_name;
  bool prefork = false;
  bool print_routes = false;
  std::chrono::seconds idle_timeout{0};  // 0: keep-alive connections never time out
  // How long a started request may take to arrive whole (slow or stalled clients).
  std::chrono::seconds read_timeout{30};
  uint64_t body_limit = 4 * 1024 * 1024;
  uint32_t header_limit = 8192;
  // Files per upload and ids per list (utils/uploads, service::ListEntries); rows per page go to
  // paginator::SetMaxRows as the application is built.
  config::LimitsConfig limits = config::LimitsConfig{}.Effective();
  // Threads that read, run and answer requests; 0: twice the logical processors, at least 8.
  // Threads waiting on an outside service do not count (web/outside_call.hpp).
  unsigned threads = 0;
  // Peers whose X-Forwarded-For is believed (client_address.hpp); none by default.
  net::AddressSet trusted_proxies;
};

// Who may call a route, declared where the route is mounted: anyone (public), a signed-in user of
// the request's tenant or of no tenant (signed in), a signed-in user whose level ranks above what
// the route changes (ranked: the route's own rule compares the levels), the tenant's top level
// (ranked top), or a signed-in user of no tenant (platform). Unclassified is no class at all: the
// kit refuses to mount it and the route walk fails on it.
enum class Access : uint8_t { Unclassified, Public, SignedIn, Ranked, RankedTop, Platform };
// The class as the API document and the README name it ("public", "signed in", ...).
const char* AccessName(Access access);

struct Route {
  std::string method;  // empty: any method (middleware)
  std::string pattern;
  bool prefix = false;                // middleware matches the pattern as a path prefix
  std::vector<std::string> segments;  // lower-cased pattern segments; ":name" params, "*" wildcard
  Handler handler;
  // What the route declares about itself for the middleware, e.g. that it needs no tenant key
  // (middleware::kNoTenantKey); empty for most routes.
  std::string mark;
  Access access = Access::Unclassified;
  // The message of the route's success answer (empty for middleware and routes that answer
  // otherwise); the handler's reply reads it from the route that matched (Ctx::MatchedRoute).
  std::string message;
};

class App {
 public:
  explicit App(Settings settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Settings& settings() const { return settings_; }
  void SetErrorHandler(ErrorHandlerFn handler) { error_handler_ = std::move(handler); }

  // Checks that the rows `ids` name in `table` exist within the tenant (none: in any tenant), and
  // throws the missing-row error when one does not; request records' references go through it
  // (validator::ParseAndValidate). The database layer installs it at start.
  using ReferenceCheck = std::function<void(const std::optional<std::string>& tenant, const std::string& table,
                                            const std::vector<int64_t>& ids)>;
  void SetReferenceCheck(ReferenceCheck check) { reference_check_ = std::move(check); }
  const ReferenceCheck& reference_check() const { return reference_check_; }

  // Middleware for every path, or for paths under a prefix.
  void Use(Handler handler) { Use("/", std::move(handler)); }
  void Use(std::string_view prefix, Handler handler);
  void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers, std::string mark = {},
           Access access = Access::Unclassified, std::string message = {});
  void Get(std::string_view path, Handler h, std::string mark = {}, Access access = Access::Unclassified) {
    Add("GET", path, {std::move(h)}, std::move(mark), access);
  }
  void Post(std::string_view path, Handler h) { Add("POST", path, {std::move(h)}); }
  void Put(std::string_view path, Handler h) { Add("PUT", path, {std::move(h)}); }
  void Delete(std::string_view path, Handler h) { Add("DELETE", path, {std::move(h)}); }

  // The number of handlers registered (middleware and route handlers).
  size_t HandlersCount() const { return routes_.size(); }
  const std::vector<Route>& Stack() const { return routes_; }
  // The route that will answer the request: the first of its method (GET for HEAD) whose pattern
  // matches the path; nullptr when none does. Lets a middleware step ask what the route declared.
  // The request's method and path never change once read, so the first answer is kept on the
  // context and later steps read it back.
  const Route* RouteFor(const Ctx& ctx) const;

  // Serves until Shutdown(); binds "host:port" (":port" for every IPv4 address). Throws on a
  // failed bind. With prefork on (and not in a worker) starts one worker process per logical
  // processor instead and waits for them.
  void Listen(const std::string& address);
  // Binds and returns the port at once, serving on background threads (tests use port 0).
  uint16_t Start(const std::string& address);
  // Stops accepting, lets in-flight requests finish (up to `grace`), closes idle connections.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Number of open client connections.
  int64_t OpenConnections() const;
  // True once Shutdown has begun.
  bool Stopping() const;
  // The port Start() bound (0 before).
  uint16_t BoundPort() const { return bound_port_; }

  // Runs one request through the stack and the error handler; used by the server.
  void Handle(Ctx& ctx);
  // Called by Ctx::Next().
  void RunNext(Ctx& ctx);
  // The error answer for `error` (the error handler, or a plain 500 when none is set).
  void HandleError(Ctx& ctx, std::exception_ptr error);

  struct Server;  // the transport's state (server.cpp)

 private:
  Settings settings_;
  ErrorHandlerFn error_handler_;
  ReferenceCheck reference_check_;
  std::vector<Route> routes_;
  std::unique_ptr<Server> server_;
  std::atomic<uint16_t> bound_port_{0};
};

// The server settings that `[app]` and `[limits]` give.
Settings SettingsOf(const config::Config& cfg);

}  // namespace web

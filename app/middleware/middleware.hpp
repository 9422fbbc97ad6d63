#pragma once
// Installs the global middleware chain in front of every route.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/middleware/audit.hpp"
#include "app/middleware/monitor.hpp"

namespace config {
struct Config;
}  // namespace config
namespace db {
class Database;
}
namespace web {
class App;
}

namespace middleware {

class PostgresStorage;
class SessionStore;
class TenantKeys;

class Middleware {
 public:
  Middleware(web::App& app, const config::Config& cfg);
  ~Middleware();
  // Installs the chain on the application, in its fixed order, starts the hourly purge of
  // expired sessions and the audit trail's writer, and adds the monitoring route and
  // GET /csrf-token. Called once, after the database is connected and before any route is
  // registered. Throws std::invalid_argument for a bad `allow-origins` entry.
  void Register(db::Database& database);
  // Who the audit trail names as the acting user; call before Register. Until then no one.
  void SetUserIdResolver(UserIdResolver resolver) { user_id_ = std::move(resolver); }
  // The audit trail's writer (nullptr before Register); stop it before the database shuts down.
  AuditWriter* audit() const { return audit_.get(); }
  // The tenant key check's memory (nullptr before Register); stopped with the audit writer.
  TenantKeys* tenant_keys() const { return tenant_keys_.get(); }

 private:
  void PurgeLoop();

  web::App& app_;
  const config::Config& cfg_;
  ResponseTimes times_;
  std::unique_ptr<PostgresStorage> storage_;
  std::unique_ptr<SessionStore> sessions_;
  UserIdResolver user_id_ = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  std::unique_ptr<TenantKeys> tenant_keys_;
  std::unique_ptr<AuditWriter> audit_;
  std::mutex purge_mu_;
  std::condition_variable purge_cv_;
  bool stopping_ = false;
  std::thread purge_;
};

}  // namespace middleware

#pragma once
// Installs the global middleware chain in front of every route.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/middleware/monitor.hpp"

namespace config {
struct Config;
}
namespace db {
class Database;
}
namespace web {
class App;
}

namespace middleware {

class PostgresStorage;
class SessionStore;

class Middleware {
 public:
  Middleware(web::App& app, const config::Config& cfg);
  ~Middleware();
  // Installs the chain on the application, in its fixed order, starts the hourly purge of
  // expired sessions, and adds the monitoring route and GET /csrf-token. Called once, after the
  // database is connected and before any route is registered. Throws std::invalid_argument for a
  // bad `allow-origins` entry.
  void Register(db::Database& database);

 private:
  void PurgeLoop();

  web::App& app_;
  const config::Config& cfg_;
  ResponseTimes times_;
  std::unique_ptr<PostgresStorage> storage_;
  std::unique_ptr<SessionStore> sessions_;
  std::mutex purge_mu_;
  std::condition_variable purge_cv_;
  bool stopping_ = false;
  std::thread purge_;
};

}  // namespace middleware

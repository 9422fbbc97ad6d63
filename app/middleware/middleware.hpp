#pragma once
// Installs the global middleware chain in front of every route.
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

class Middleware {
 public:
  Middleware(web::App& app, const config::Config& cfg) : app_(app), cfg_(cfg) {}
  // Installs the chain on the application, in its fixed order. Called once, after the database
  // is connected and before any route is registered.
  void Register(db::Database& database);

 private:
  web::App& app_;
  const config::Config& cfg_;
};

}  // namespace middleware

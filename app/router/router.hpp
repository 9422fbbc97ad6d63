#pragma once
// Registers the core routes and mounts every module's route group in its fixed order.
#include <memory>
#include <string>

namespace config {
struct Config;
}  // namespace config
namespace web {
class App;
}
namespace modules {
struct Modules;
}
namespace db {
class Database;
}
namespace apidoc {
class Document;
}

namespace router {

class Router {
 public:
  // `database` answers the readiness route.
  Router(web::App& app, const config::Config& cfg, modules::Modules& modules, db::Database& database);
  ~Router();
  // GET /ping, GET /health/ready, GET /swagger/*, then the module groups in mount order; then generates the API
  // document from the mounted routes. Called once, after the middleware chain is installed.
  void Register();
  // Every route's description as given where it was mounted, for checks against the route stack.
  const apidoc::Document& document() const { return *docs_; }

 private:
  web::App& app_;
  const config::Config& cfg_;
  modules::Modules& modules_;
  db::Database& database_;
  std::unique_ptr<apidoc::Document> docs_;
};

}  // namespace router

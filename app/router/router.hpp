#pragma once
// Registers the core routes and mounts every module's route group in its fixed order.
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

namespace router {

class Router {
 public:
  Router(web::App& app, const config::Config& cfg, modules::Modules& modules)
      : app_(app), cfg_(cfg), modules_(modules) {}
  // GET /ping, GET /swagger/*, then the module groups in mount order; then generates the API
  // document from the mounted routes. Called once, after the middleware chain is installed.
  void Register();

 private:
  web::App& app_;
  const config::Config& cfg_;
  modules::Modules& modules_;
};

}  // namespace router

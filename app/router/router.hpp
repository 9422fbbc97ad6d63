#pragma once
// Registers the core routes and mounts every module's route group in its fixed order.
#include <string>

namespace config {
struct Config;
}
namespace web {
class App;
}

namespace router {

class Router {
 public:
  Router(web::App& app, const config::Config& cfg) : app_(app), cfg_(cfg) {}
  // GET /ping, GET /swagger/*, then the module groups in mount order. Called once, after the
  // middleware chain is installed.
  void Register();

 private:
  web::App& app_;
  const config::Config& cfg_;
};

}  // namespace router

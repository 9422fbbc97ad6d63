#pragma once
// The service's own start and stop hooks: connect, install the chain and routes, print the
// banner, listen, migrate and seed; and the graceful stop.
#include <memory>
#include <string>
#include <vector>

namespace config {
struct Config;
}  // namespace config
namespace logger {
class Logger;
}
namespace db {
class Database;
}
namespace middleware {
class Middleware;
}
namespace router {
class Router;
}

namespace web {
class App;
}

namespace boot {
class Lifecycle;

struct Flags {
  bool migrate = false;
  bool seed = false;
};

// Go-style boolean flags: -migrate, --migrate, -migrate=false. Parsing stops at the first
// argument that is not a flag. Throws std::invalid_argument for an unknown flag or a bad value.
Flags ParseFlags(const std::vector<std::string>& args, Flags defaults);

// Registers the start and stop hooks; does nothing else now. `args` are the arguments after the
// program name.
// `NewHttpApp`: the application of `[app]`, with the error handler installed, the page-row cap and
// production mode set.
std::unique_ptr<web::App> NewHttpApp(const config::Config& cfg);

void Start(Lifecycle& lifecycle, const config::Config& cfg, web::App& app, router::Router& router,
           middleware::Middleware& middleware, db::Database& database, std::shared_ptr<logger::Logger> log,
           std::vector<std::string> args);

}  // namespace boot

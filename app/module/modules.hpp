#pragma once
// Every feature module, built once in the fixed order, and mounted by the router in its own
// fixed order.
#include <memory>

#include "app/module/user_levels/module.hpp"

namespace config {
struct Config;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}

namespace modules {

struct Modules {
  Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log);

  user_levels::UserLevelsModule user_levels;

  // Mounts the modules' route groups in their fixed order.
  void Register(web::App& app);
};

}  // namespace modules

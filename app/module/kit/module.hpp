#pragma once
// What the module list sees of a module: something that mounts its route group. Light on
// purpose (forward declarations only), so a module's header costs its includers nothing.
#include <memory>

namespace apidoc {
class Document;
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

namespace kit {

class Module {
 public:
  virtual ~Module() = default;
  // Mounts the module's route group, describing each route in `docs`.
  virtual void Register(web::App& app, apidoc::Document& docs) = 0;
};

}  // namespace kit

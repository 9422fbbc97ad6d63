#pragma once
// What the module list sees of a module: something that mounts its route group. Light on
// purpose (forward declarations only), so a module's header costs its includers nothing.
#include <functional>
#include <memory>

namespace apidoc {
class Document;
}
namespace db {
class Database;
class Executor;
}  // namespace db
namespace users {
class ActingUser;
struct User;
}  // namespace users
namespace logger {
class Logger;
}
namespace web {
class App;
class Ctx;
}  // namespace web

namespace kit {

class Module {
 public:
  virtual ~Module() = default;
  // Mounts the module's route group, describing each route in `docs`.
  virtual void Register(web::App& app, apidoc::Document& docs) = 0;
};

// The one enforcement of the access classes (web::Access), a step of the chain ahead of every
// module's routes: it reads the class of the route that will answer (web::App::RouteFor) and
// refuses a caller without a usable token (401 "user not found from auth token") or without the
// authority (403 with the reason). The signed-in user it finds is the request's acting user
// (users::ActingUser::Of reads it back). Ranked routes compare the levels of what they change
// themselves; RankedTop routes need the tenant's top level, checked here.
std::function<void(web::Ctx&)> AccessCheck(const users::ActingUser& acting, db::Executor& database);
// Whether the user may act as the tenant's top level: a user of no tenant, or one whose level
// number is the smallest among the tenant's active levels.
bool IsTopLevel(db::Executor& database, const users::User& user);

}  // namespace kit

#include "app/router/router.hpp"

#include "app/module/modules.hpp"
#include "app/router/swagger.hpp"
#include "config/config.hpp"
#include "config/webserver/http_app.hpp"

namespace router {

void Router::Register() {
  app_.Get("/ping", [](web::Ctx& c) { c.SendString("Pong! 👋"); });
  RegisterSwagger(app_, config::ProjectRoot() / "docs" / "swagger");
  modules_.Register(app_);
}

}  // namespace router

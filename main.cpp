// The composition root: builds every component once, in order, registers the lifecycle hooks,
// and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/database/database.hpp"
#include "app/middleware/middleware.hpp"
#include "app/middleware/user.hpp"
#include "app/module/modules.hpp"
#include "app/router/router.hpp"
#include "config/config.hpp"
#include "config/keycloak.hpp"
#include "config/logger.hpp"
#include "config/minio.hpp"
#include "config/smtp.hpp"
#include "config/token.hpp"
#include "config/webserver/http_app.hpp"
#include "config/webserver/lifecycle.hpp"
#include "config/webserver/scheduler.hpp"
#include "config/webserver/webserver.hpp"

int main(int argc, char** argv) {
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  config::Config cfg = config::NewConfig();
  auto log = logger::NewLogger(cfg);
  auto app = web::NewHttpApp(cfg);
  db::Database database(cfg, log);
  middleware::Middleware middleware(*app, cfg);
  config::MinioStorage minio(cfg);
  config::KeycloakConfig keycloak(cfg);
  auth::TokenVerifier verifier(keycloak);
  config::SmtpConfig smtp(cfg);
  modules::Modules modules(cfg, database, log, {keycloak, verifier, smtp, minio});
  middleware.SetUserIdResolver([&modules](std::string_view auth) { return modules.acting_user.GetUserId(auth); });
  router::Router router(*app, cfg, modules);

  web::Lifecycle lifecycle(log);
  web::Start(lifecycle, cfg, *app, router, middleware, database, log, std::vector<std::string>(argv + 1, argv + argc));
  web::RunScheduling(lifecycle, modules.articles());

  if (!lifecycle.Start(std::chrono::seconds(600))) return 1;
  int received = 0;
  sigwait(&signals, &received);
  log->Info().Str("signal", received == SIGINT ? "interrupt" : "terminated").Msg("received signal");
  lifecycle.Stop(std::chrono::seconds(15));
  return 0;
}

// The composition root: builds every component once, in order, registers the lifecycle hooks,
// and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/acting/acting_user.hpp"
#include "app/boot/lifecycle.hpp"
#include "app/boot/scheduler.hpp"
#include "app/boot/webserver.hpp"
#include "app/database/database.hpp"
#include "app/middleware/middleware.hpp"
#include "app/module/modules.hpp"
#include "app/router/router.hpp"
#include "auth/token.hpp"
#include "clients/identity_client.hpp"
#include "clients/mailer.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"

// Every component is a local of main, so destruction runs in reverse order and an object built
// later is gone before those it was given. A failed start returns 1; a signal leads to an ordered
// stop and exit code 0.
int main(int argc, char** argv) {
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  config::Config cfg = config::NewConfig();
  auto log = logger::NewLogger(cfg);
  auto app = boot::NewHttpApp(cfg);
  db::Database database(cfg, log);
  middleware::Middleware middleware(*app, cfg);
  clients::MinioStorage minio(cfg);
  clients::KeycloakConfig keycloak(cfg);
  auth::TokenVerifier verifier(keycloak);
  clients::SmtpConfig smtp(cfg);
  modules::Modules modules(cfg, database, log, {keycloak, verifier, smtp, minio});
  // The middleware exists before the modules, so the lookup is handed over afterwards. The lambda
  // holds modules by reference and is usable only while that local lives.
  middleware.SetUserIdResolver([&modules](std::string_view auth) { return modules.acting_user.GetUserId(auth); });
  router::Router router(*app, cfg, modules, database);

  boot::Lifecycle lifecycle(log);
  // argv + 1 leaves out the program name: "prog a b" passes {"a", "b"}.
  boot::Start(lifecycle, cfg, *app, router, middleware, database, log, std::vector<std::string>(argv + 1, argv + argc));
  boot::RunScheduling(lifecycle, modules.articles());

  if (!lifecycle.Start(std::chrono::seconds(600))) return 1;
  int received = 0;
  // A signal that arrived during startup stays pending because of the mask, so sigwait then
  // returns at once.
  sigwait(&signals, &received);
  log->Info().Str("signal", received == SIGINT ? "interrupt" : "terminated").Msg("received signal");
  lifecycle.Stop(std::chrono::seconds(15));
  return 0;
}

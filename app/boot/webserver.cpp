/*
 * Builds the HTTP application and registers one lifecycle hook that brings the service up and
 * takes it down. The start side prepares the database handle, the middleware and the routes before
 * it listens, then migrates and seeds as the configuration and the command line ask. The stop side
 * ends the requests first, then the background work of the middleware, and closes the database
 * last, because the earlier steps may still need it.
 */
#include "app/boot/webserver.hpp"

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/boot/lifecycle.hpp"
#include "app/database/database.hpp"
#include "app/database/paginator.hpp"
#include "app/database/seeds/seeds.hpp"
#include "app/middleware/middleware.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "app/router/router.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/validator/references.hpp"
#include "web/http_app.hpp"

namespace boot {
namespace {

void PrintBanner(const config::Config& cfg, const web::App& app, logger::Logger& log) {
  auto [host, port] = config::ParseAddress(cfg.app.port);
  if (host.empty()) host = "0.0.0.0";
  std::ifstream art("./storage/ascii_art.txt", std::ios::binary);
  if (!art) {
    log.Debug()
        .Err("open ./storage/ascii_art.txt: no such file or directory")
        .Msg("An unknown error occurred when to print ASCII art!");
  } else {
    std::stringstream ss;
    ss << art.rdbuf();
    std::string content = ss.str(), line;
    size_t start = 0;
    // One log record per line of the art; a file ending in a newline gives an empty last record,
    // so "a\nb\n" logs "a", "b" and "".
    while (true) {
      size_t nl = content.find('\n', start);
      log.Info().Msg(content.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  log.Info().Msg(cfg.app.name + " is running at the moment!");
  if (cfg.app.production) return;
  // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1.
  unsigned processes = cfg.app.prefork ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  log.Debug().Msg("Version: -");
  log.Debug().Msg("Host: " + host);
  log.Debug().Msg("Port: " + port);
  log.Debug().Msg(std::string("Prefork: ") + (cfg.app.prefork ? "Enabled" : "Disabled"));
  log.Debug().Msg("Handlers: " + std::to_string(app.HandlersCount()));
  log.Debug().Msg("Processes: " + std::to_string(processes));
  log.Debug().Msg("PID: " + std::to_string(::getpid()));
}

// A stop ends within 10 s: requests still running at kRequestDeadline have their statements
// cancelled (their transactions roll back) and answer 503; the rest of the server's kServeGrace
// is for those answers, and what is left of the 10 s for the audit rows of every answered request.
constexpr std::chrono::seconds kRequestDeadline{7};
constexpr std::chrono::seconds kServeGrace{9};

// Shutdown blocks this thread, so a second one watches the clock: it leaves at once when serving
// ends within kRequestDeadline, and otherwise interrupts the database about every 200 ms until
// `served` is set.
void StopServing(web::App& app, db::Database& database) {
  std::mutex mu;
  std::condition_variable ended;
  bool served = false;
  std::thread deadline([&] {
    std::unique_lock lock(mu);
    if (ended.wait_for(lock, kRequestDeadline, [&] { return served; })) return;
    // Again and again until the requests are gone: a statement sent just as one cancel went out
    // is caught by the next (statements started after the first are refused anyway).
    do {
      // Let go during the interrupt, so that finish can set `served` without waiting for the
      // cancels to go out.
      lock.unlock();
      database.Interrupt();
      lock.lock();
    } while (!ended.wait_for(lock, std::chrono::milliseconds(200), [&] { return served; }));
  });
  // Must run on both ways out of Shutdown: the thread uses this function's locals, and destroying
  // a std::thread that was not joined ends the process.
  const auto finish = [&] {
    {
      std::lock_guard lock(mu);
      served = true;
    }
    ended.notify_all();
    deadline.join();
  };
  try {
    app.Shutdown(kServeGrace);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace

Flags ParseFlags(const std::vector<std::string>& args, Flags defaults) {
  Flags f = defaults;
  for (const auto& arg : args) {
    // A lone "-" ends the flags as a plain word does; what follows is not looked at.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // "--migrate=false" splits into the name "migrate" and the value "false".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    bool* target = name == "migrate" ? &f.migrate : name == "seed" ? &f.seed : nullptr;
    if (!target) throw std::invalid_argument("flag provided but not defined: -" + name);
    // A bare flag means true. The last mention of a flag wins, and an explicit false turns off a
    // default that was true.
    const auto flag = value ? service::ParseBool(*value) : std::optional<bool>(true);
    if (!flag) throw std::invalid_argument("invalid boolean value \"" + *value + "\" for -" + name);
    *target = *flag;
  }
  return f;
}

std::unique_ptr<web::App> NewHttpApp(const config::Config& cfg) {
  auto app = std::make_unique<web::App>(web::SettingsOf(cfg));
  paginator::SetMaxRows(app->settings().limits.page_rows);
  // Belongs to the process rather than to this app: a later call with another configuration
  // changes it for apps already built.
  response::IsProduction = cfg.app.production;
  app->SetErrorHandler(response::ErrorHandler);
  return app;
}

void Start(Lifecycle& lifecycle, const config::Config& cfg, web::App& app, router::Router& router,
           middleware::Middleware& middleware, db::Database& database, std::shared_ptr<logger::Logger> log,
           std::vector<std::string> args) {
  // The hooks hold everything but `log` and `args` by reference, so those objects must outlive the
  // lifecycle's last hook.
  lifecycle.Append(Hook{
      .name = "webserver.Start",
      .on_start =
          [&cfg, &app, &router, &middleware, &database, log, args] {
            // A failed connection is logged and does not stop the start: the handle counts as
            // connected all the same, and later checkouts try to open connections again.
            database.ConnectDatabase();
            // The check, the middleware and the routes are in place before the app listens, so no
            // request arrives ahead of them.
            db::InstallReferenceCheck(app, database);
            middleware.Register(database);
            router.Register();
            PrintBanner(cfg, app, *log);

            auto listen = [&app, &cfg, log] {
              try {
                app.Listen(cfg.app.port);
              } catch (const std::exception& e) {
                log->Error().Err(e).Msg("An unknown error occurred when to run server!");
              }
            };
            // The prefork parent listens on a detached thread, so the hook can go on to the
            // migration. An exception must be caught inside `listen`, since nothing above it on
            // that thread would.
            if (cfg.app.prefork && !config::IsPreforkChild()) {
              std::thread(listen).detach();
            } else {
              // Binding here keeps a bad address from racing the migration below; serving goes on
              // on the server's own threads.
              try {
                app.Start(cfg.app.port);
              } catch (const std::exception& e) {
                // Logged and passed over: the migration and seeding below still run when the
                // address cannot be bound.
                log->Error().Err(e).Msg("An unknown error occurred when to run server!");
              }
            }

            Flags flags;
            try {
              flags = ParseFlags(args, Flags{cfg.postgres.migrate, cfg.postgres.seed});
            } catch (const std::invalid_argument& e) {
              std::cerr << e.what()
                        << "\nUsage:\n  -migrate\n    \tmigrate the database\n  -seed\n    \tseed the database\n";
              // _Exit runs no destructors or exit handlers, so log records still held back must be
              // written out now.
              log->Flush();
              std::_Exit(2);
            }
            // Before seeding, which needs the tables. A failed migration is logged by
            // MigrateModels and its result is not looked at here, so seeding and the start go on.
            if (flags.migrate) database.MigrateModels();
            if (flags.seed) {
              auto seeders = db::DefaultSeeders();
              database.SeedModels(seeders);
            }
          },
      .on_stop =
          [&cfg, &app, &middleware, &database, log] {
            log->Info().Msg("Shutting down the app...");
            try {
              StopServing(app, database);
            } catch (const std::exception& e) {
              log->Panic().Err(e).Msg("");
            }
            // The audit rows of the last requests go out before the pool closes.
            if (auto* audit = middleware.audit()) audit->Stop();
            // Stopped while the pool is still open, like the audit above; either pointer may be
            // null.
            if (auto* keys = middleware.tenant_keys()) keys->Stop();
            log->Info().Msg("Running cleanup tasks...");
            log->Info().Msg("1- Shutdown the database");
            // From here a checkout throws NotConnected, and a connection still on lease is closed
            // when it comes back, because its generation no longer matches the pool's.
            database.ShutdownDatabase();
            log->Info().Msg(cfg.app.name + " was successful shutdown.");
            log->Info().Msg("\x1b[96msee you again👋\x1b[0m");
          },
  });
}

}  // namespace boot

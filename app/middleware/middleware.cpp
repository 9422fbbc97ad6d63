/*
 * Builds the global chain and owns what its steps work with: storage, sessions, tenant keys, the
 * audit writer and the response times. The steps are handed references to these, so this object
 * has to outlive request handling. Register also starts a thread that purges the storage every
 * hour, and the destructor stops the writers and joins that thread.
 */
#include "app/middleware/middleware.hpp"

#include <iostream>

#include "app/database/database.hpp"
#include "app/middleware/client.hpp"
#include "app/middleware/compress.hpp"
#include "app/middleware/cors.hpp"
#include "app/middleware/csrf.hpp"
#include "app/middleware/limiter.hpp"
#include "app/middleware/pprof.hpp"
#include "app/middleware/recover.hpp"
#include "app/middleware/session.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "config/config.hpp"
#include "web/http_app.hpp"

namespace middleware {

Middleware::Middleware(web::App& app, const config::Config& cfg) : app_(app), cfg_(cfg) {}

Middleware::~Middleware() {
  if (audit_) audit_->Stop();
  if (tenant_keys_) tenant_keys_->Stop();
  {
    // Set under the lock; otherwise the purge thread could test stopping_, miss the notification
    // and sleep on for up to an hour.
    std::lock_guard lock(purge_mu_);
    stopping_ = true;
  }
  purge_cv_.notify_all();
  if (purge_.joinable()) purge_.join();
}

void Middleware::Register(db::Database& database) {
  const auto& m = cfg_.middleware;
  storage_ = std::make_unique<PostgresStorage>(database);
  sessions_ = std::make_unique<SessionStore>(*storage_, m.csrf);

  app_.Use(NewResponseTimer(times_));  // feeds the monitoring page; changes nothing
  app_.Use(NewLimiter(m.limiter));
  app_.Use(NewCompress(m.compress));
  app_.Use(NewRecover(m.recover));
  app_.Use(NewPprof(m.pprof));
  app_.Use(NewCors(m.cors));
  // Has to come before NewCsrf, which throws when a request has no session.
  app_.Use(NewSession(*sessions_));
  purge_ = std::thread([this] { PurgeLoop(); });
  app_.Use(NewCsrf(m.csrf, *sessions_));
  tenant_keys_ = std::make_unique<TenantKeys>(database, cfg_.postgres.dsn);
  app_.Use(ClientMiddleware(*tenant_keys_));
  audit_ = std::make_unique<AuditWriter>(database);
  app_.Use(AuditTrailsMiddleware(*audit_, user_id_));  // always on; its settings change nothing

  RegisterMonitor(app_, m.monitor, times_);
  app_.Get("/csrf-token", CsrfTokenHandler, {}, web::Access::Public);
}

void Middleware::PurgeLoop() {
  std::unique_lock lock(purge_mu_);
  while (!purge_cv_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; })) {
    // Not held during Reset, so the destructor can set stopping_ meanwhile; its join still waits
    // for a running purge to end.
    lock.unlock();
    try {
      storage_->Reset();
    } catch (const std::exception& e) {
      std::cerr << "Error cleaning up expired CSRF tokens: " << e.what() << std::endl;
    }
    lock.lock();
  }
}

}  // namespace middleware

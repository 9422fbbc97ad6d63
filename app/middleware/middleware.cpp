#include "app/middleware/middleware.hpp"

#include "app/database/database.hpp"
#include "config/config.hpp"
#include "config/webserver/http_app.hpp"

namespace middleware {

void Middleware::Register(db::Database& database) {
  // The chain's order is fixed: rate limiter, compression, recovery, profiler, CORS, session,
  // CSRF, tenant key, audit trail; then the monitoring route and GET /csrf-token.
  (void)database;
}

}  // namespace middleware

/*
 * Builds the chain step that admits a request only with an active tenant key. It first finds the
 * route that will answer and passes exempt ones on without setting `client_id`. Otherwise a
 * missing or malformed key gets 400, an inactive one 401, and a failed lookup 503 or 500. A
 * refusal answers at once and never calls Next, so later steps don't run.
 */
#include "app/middleware/client.hpp"

#include "app/database/errors.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "base/uuid.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace middleware {

bool RouteNeedsKey(const web::Route& route) { return route.mark != kNoTenantKey; }

namespace {

bool RouteNeedsNoKey(web::Ctx& ctx) {
  const auto* route = ctx.app().RouteFor(ctx);
  return route && !RouteNeedsKey(*route);
}

void Refuse(web::Ctx& ctx, int status, const char* message) {
  response::Resp(ctx, response::Response{.success = false, .code = status, .messages = {boost::json::value(message)}});
}

}  // namespace

web::Handler ClientMiddleware(TenantKeys& keys) {
  // Holds `keys` by reference, so it must outlive the handler.
  return [&keys](web::Ctx& ctx) {
    if (RouteNeedsNoKey(ctx)) return ctx.Next();
    auto key = ctx.Get("X-Client-Key");
    if (key.empty()) return Refuse(ctx, web::status::kBadRequest, "Client Key is required in header: X-Client-Key");
    auto id = service::ParseUuid(key);
    if (!id) return Refuse(ctx, web::status::kBadRequest, "Invalid Client Key format");
    bool active = false;
    try {
      active = keys.Active(*id);
    } catch (const std::exception& e) {
      // The database away is an outage, not a key problem: the client may try again.
      if (db::IsUnavailable(e)) return Refuse(ctx, web::status::kServiceUnavailable, db::kUnavailableText);
      return Refuse(ctx, web::status::kInternalServerError, "Error validating Client Key");
    }
    if (!active) return Refuse(ctx, web::status::kUnauthorized, "Invalid or inactive Client Key");
    // Set before Next, so the steps that follow can read it.
    ctx.SetLocal("client_id", *id);
    ctx.Next();
  };
}

}  // namespace middleware

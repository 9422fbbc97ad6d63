#include "app/middleware/client.hpp"

#include <array>

#include "app/database/errors.hpp"
#include "app/middleware/tenant_keys.hpp"
#include "base/uuid.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace middleware {
namespace {

// The public file viewers are not listed here: they carry kNoTenantKey on their route instead of
// a pattern that any path containing "/viewer/" would match.
constexpr std::array<std::string_view, 7> excludedPaths = {
    "/swagger/*", "/docs/*", "/users/login", "/health/*", "/clients", "/clients/*", "/bookmarks/test-table",
};

bool RouteNeedsNoKey(web::Ctx& ctx) {
  const auto* route = ctx.app().RouteFor(ctx);
  return route && route->mark == kNoTenantKey;
}

bool Matches(std::string_view pattern, std::string_view path) {
  bool lead = pattern.starts_with('*'), trail = pattern.size() > 1 && pattern.ends_with('*');
  if (lead && trail) return path.find(pattern.substr(1, pattern.size() - 2)) != std::string_view::npos;
  if (lead) return path.ends_with(pattern.substr(1));
  if (trail) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return path == pattern;
}

void Refuse(web::Ctx& ctx, int status, const char* message) {
  response::Resp(ctx, response::Response{.success = false, .code = status, .messages = {boost::json::value(message)}});
}

}  // namespace

bool isPathExcluded(std::string_view path) {
  path = path.substr(0, path.find('?'));
  for (auto pattern : excludedPaths)
    if (Matches(pattern, path)) return true;
  return false;
}

bool RouteNeedsKey(const web::Route& route) { return !isPathExcluded(route.pattern) && route.mark != kNoTenantKey; }

web::Handler ClientMiddleware(TenantKeys& keys) {
  return [&keys](web::Ctx& ctx) {
    // Exemptions compare the path byte for byte, case-sensitively.
    if (isPathExcluded(ctx.Path()) || RouteNeedsNoKey(ctx)) return ctx.Next();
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
    ctx.SetLocal("client_id", *id);
    ctx.Next();
  };
}

}  // namespace middleware

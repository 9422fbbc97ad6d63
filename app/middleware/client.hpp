#pragma once
// The tenant key check: every request names an active tenant in X-Client-Key, except on the
// exempt paths; the tenant's id becomes the local `client_id`.
#include <optional>
#include <string>
#include <string_view>

#include "config/webserver/context.hpp"


namespace middleware {

// True when a pattern of the exempt list matches the path (without its query string).
bool isPathExcluded(std::string_view path);

class TenantKeys;

// Looks keys up through `keys` (app/middleware/tenant_keys.hpp).
web::Handler ClientMiddleware(TenantKeys& keys);

// The request's tenant as canonical UUID text, when the check stored one.
std::optional<std::string> ClientIdOf(const web::Ctx& ctx);

}  // namespace middleware

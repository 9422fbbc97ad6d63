#pragma once
// The tenant key check: every request names an active tenant in X-Client-Key, except on the
// exempt paths; the tenant's id becomes the local `client_id`.
#include <optional>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace web {
struct Route;
}

namespace middleware {

// True when a pattern of the fixed exempt list matches the path (without its query string).
bool isPathExcluded(std::string_view path);

// The mark of a route that serves stored files to anyone, so needs no tenant key: the public
// `.../viewer/:filename` GET routes carry it (the kit's Viewer registers them with it).
// Only the route that answers the request counts, so an ordinary route whose parameter happens to
// read "viewer" (/users/username/viewer) still needs its key.
inline constexpr const char* kNoTenantKey = "no-tenant-key";

// Whether the check covers the requests `route` answers (the API document's rule for the key):
// its pattern is no exempt path and it does not carry kNoTenantKey.
bool RouteNeedsKey(const web::Route& route);

class TenantKeys;

// Looks keys up through `keys` (app/middleware/tenant_keys.hpp).
web::Handler ClientMiddleware(TenantKeys& keys);

}  // namespace middleware

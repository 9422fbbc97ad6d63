#pragma once
// The tenant key check: every request names an active tenant in X-Client-Key, except for the
// routes marked kNoTenantKey; the tenant's id becomes the local `client_id`.
#include <optional>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace web {
struct Route;
}

namespace middleware {

// The mark of a route the tenant key check passes by: the public file viewers
// (`.../viewer/:filename`, the kit's Viewer), the routes that sign in or make tenants before a
// client holds a key (POST /users/login, the /clients group), the API document's viewer and the
// readiness check. The kit marks a route so when its description says it needs no key, so the
// document and the check read one declaration. Only the route that answers the request counts: a
// path no route answers needs its key like any other, and an ordinary route whose parameter
// happens to read "viewer" (/users/username/viewer) still needs its key.
inline constexpr const char* kNoTenantKey = "no-tenant-key";

// Whether the check covers the requests `route` answers (the API document's rule for the key):
// it does not carry kNoTenantKey.
bool RouteNeedsKey(const web::Route& route);

class TenantKeys;

// Looks keys up through `keys` (app/middleware/tenant_keys.hpp).
web::Handler ClientMiddleware(TenantKeys& keys);

}  // namespace middleware

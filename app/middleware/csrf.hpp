#pragma once
// CSRF tokens kept in the server-side session: safe methods get (or keep) a token, unsafe methods
// must send it back in X-Csrf-Token matching the CSRF cookie and the session.
#include <string>

#include "web/context.hpp"

namespace config {
struct CsrfConfig;
}  // namespace config

namespace middleware {

class SessionStore;

inline constexpr std::chrono::hours kCsrfTokenLifetime{1};

// The chain step; when switched off it passes every request on.
web::Handler NewCsrf(const config::CsrfConfig& cfg, SessionStore& sessions);

// 403 with {"error": "CSRF protection: <reason>"}.
void CsrfErrorHandler(web::Ctx& ctx, const std::string& reason);

// GET /csrf-token: the request's current token.
void CsrfTokenHandler(web::Ctx& ctx);

}  // namespace middleware

#pragma once
// The acting user: the user whose keycloak_id is the `sub` of a verified bearer token.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/acting/user.hpp"
#include "web/context.hpp"

namespace auth {
class TokenVerifier;
}
namespace logger {
class Logger;
}

namespace users {

// The answer (503) when a bearer token cannot be checked because the identity server's signing
// keys cannot be fetched.
inline constexpr const char* kIdentityUnavailable = "The identity server is unavailable, try again later";

class ActingUser {
 public:
  ActingUser(const auth::TokenVerifier& verifier, AccountLookup& repo) : verifier_(verifier), repo_(repo) {}

  // `GetUserId`: the verified token's `sub`; no database access. Never throws: a token that
  // cannot be checked names nobody here (the audit row's user), while the request's own use of
  // the token (GetUserInfo) answers 503.
  std::optional<std::string> GetUserId(std::string_view authorization) const;

  // `GetUserInfo`: the user of the verified token, with its level. A deleted (inactive) user is
  // nobody, and so is a user of another tenant when the request names one; a user without a
  // tenant acts anywhere. A token that fails a check, or a failed lookup, means no acting user;
  // a token that cannot be checked because the signing keys cannot be fetched throws
  // response::Error 503 kIdentityUnavailable, so it is never taken for an anonymous request.
  std::optional<users::User> GetUserInfo(logger::Logger& log, std::string_view authorization,
                                         const std::optional<std::string>& tenant) const;

  // The acting user as GetUserInfo finds it, for operations that need one (the administration
  // of accounts and tenants); without one throws response::Error 401 "user not found from auth
  // token".
  users::User RequireUser(logger::Logger& log, std::string_view authorization,
                          const std::optional<std::string>& tenant) const;

  // The acting user of a request: how a handler finds it. Where the route group runs
  // UserMiddleware, the user it resolved (no second lookup, nothing logged); elsewhere
  // GetUserInfo with the request's bearer token and tenant, logged to `log`.
  std::optional<users::User> Of(const web::Ctx& ctx, logger::Logger& log) const;
  // As Of, where a group's user middleware always ran (no lookup of its own).
  static std::optional<users::User> Resolved(const web::Ctx& ctx);
  // As Of; without one throws RequireUser's 401.
  users::User RequireOf(const web::Ctx& ctx, logger::Logger& log) const;
  // Finds the acting user of the request once (nothing logged) and leaves it where Of and
  // Resolved read it; later calls answer what the first found.
  std::optional<users::User> Resolve(web::Ctx& ctx) const;

 private:
  const auth::TokenVerifier& verifier_;
  AccountLookup& repo_;
};

// Resolves the acting user once and leaves it in the locals `user` and `user_level_id` (read back
// through ActingUser::Of); answers by itself only the 503 of a token that cannot be checked
// (GetUserInfo).
web::Handler UserMiddleware(const ActingUser& acting);

}  // namespace users

#pragma once
// The acting user: the user whose keycloak_id is the `sub` of a verified bearer token.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/module/users/module.hpp"
#include "config/webserver/context.hpp"

namespace auth {
class TokenVerifier;
}
namespace logger {
class Logger;
}

namespace middleware {

class ActingUser {
 public:
  ActingUser(const auth::TokenVerifier& verifier, users::UsersRepository& repo) : verifier_(verifier), repo_(repo) {}

  // `GetUserId`: the verified token's `sub`; no database access.
  std::optional<std::string> GetUserId(std::string_view authorization) const;

  // `GetUserInfo`: the user of the verified token, with its level. A deleted (inactive) user is
  // nobody, and so is a user of another tenant when the request names one; a user without a
  // tenant acts anywhere. Never throws: any failure means no acting user.
  std::optional<users::User> GetUserInfo(logger::Logger& log, std::string_view authorization,
                                         const std::optional<std::string>& tenant) const;

  // The acting user as GetUserInfo finds it, for operations that need one (the administration
  // of accounts and tenants); without one throws response::Error 401 "user not found from auth
  // token".
  users::User RequireUser(logger::Logger& log, std::string_view authorization,
                          const std::optional<std::string>& tenant) const;

 private:
  const auth::TokenVerifier& verifier_;
  users::UsersRepository& repo_;
};

// Resolves the acting user once and leaves it in the locals `user` and `user_level_id`; never
// answers by itself.
web::Handler UserMiddleware(const ActingUser& acting);

}  // namespace middleware

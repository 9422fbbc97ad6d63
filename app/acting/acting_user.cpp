#include "app/acting/acting_user.hpp"
#include "utils/service/params.hpp"

#include <chrono>

#include "app/database/errors.hpp"
#include "app/database/time.hpp"
#include "app/middleware/client.hpp"
#include "auth/token.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "web/status.hpp"

namespace users {

namespace {
constexpr const char* kNoActingUser = "user not found from auth token";
// The locals UserMiddleware leaves: whether it ran for the request, and whom it found.
constexpr const char* kResolved = "user.resolved";
constexpr const char* kUser = "user";
}  // namespace

std::optional<std::string> ActingUser::GetUserId(std::string_view authorization) const {
  try {
    return verifier_.Subject(authorization);
  } catch (const auth::KeysUnavailable&) {
    return std::nullopt;
  }
}

std::optional<users::User> ActingUser::GetUserInfo(logger::Logger& log, std::string_view authorization,
                                                   const std::optional<std::string>& tenant) const {
  std::optional<std::string> sub;
  try {
    sub = verifier_.Subject(authorization);
  } catch (const auth::KeysUnavailable&) {
    // Answering as if nobody had signed in would show a signed-in user the public's view, or
    // refuse what they may do: the request fails instead, and the client may try again.
    throw response::Error(web::status::kServiceUnavailable, kIdentityUnavailable);
  }
  if (!sub) return std::nullopt;
  std::optional<users::User> user;
  try {
    user = repo_.FindByKeycloakId(*sub);
  } catch (const std::exception& e) {
    // A lookup the database could not answer says nothing about who signed in: taking it for
    // nobody would show a signed-in user the public's view or refuse what they may do.
    if (db::IsUnavailable(e)) throw;
    return std::nullopt;
  }
  if (!user || !user->row.is_active.value_or(false)) return std::nullopt;
  if (tenant && user->row.client_id && *user->row.client_id != *tenant) return std::nullopt;

  auto payload = user->ToJson();
  payload.erase("temp_password");
  log.Info()
      .Str("timestamp", db::FormatTime(db::Now()))
      .Str("Service:GetUserInfo", "UserInfo:GetUserInfo")
      .Any("payload", std::move(payload))
      .Msg();
  return user;
}

users::User ActingUser::RequireUser(logger::Logger& log, std::string_view authorization,
                                    const std::optional<std::string>& tenant) const {
  auto user = GetUserInfo(log, authorization, tenant);
  if (!user) throw response::Error(web::status::kUnauthorized, kNoActingUser);
  return std::move(*user);
}

std::optional<users::User> ActingUser::Resolved(const web::Ctx& ctx) {
  if (const auto* user = ctx.Local<users::User>(kUser)) return *user;
  return std::nullopt;
}

std::optional<users::User> ActingUser::Of(const web::Ctx& ctx, logger::Logger& log) const {
  if (ctx.Local<bool>(kResolved)) return Resolved(ctx);
  return GetUserInfo(log, ctx.Get("Authorization"), service::Tenant(ctx));
}

users::User ActingUser::RequireOf(const web::Ctx& ctx, logger::Logger& log) const {
  auto user = Of(ctx, log);
  if (!user) throw response::Error(web::status::kUnauthorized, kNoActingUser);
  return std::move(*user);
}

std::optional<users::User> ActingUser::Resolve(web::Ctx& ctx) const {
  if (ctx.Local<bool>(kResolved)) return Resolved(ctx);
  auto authorization = ctx.Get("Authorization");
  std::optional<users::User> found;
  if (!authorization.empty()) {
    // No component sets a request logger, so these lookups stay out of the log.
    static logger::Logger silent = [] {
      logger::Logger l;
      l.set_level(logger::Level::Disabled);
      return l;
    }();
    found = GetUserInfo(silent, authorization, service::Tenant(ctx));
    if (found) {
      ctx.SetLocal("user_level_id", static_cast<uint32_t>(found->row.user_level_id));
      ctx.SetLocal(kUser, *found);
    }
  }
  ctx.SetLocal(kResolved, true);
  return found;
}

web::Handler UserMiddleware(const ActingUser& acting) {
  return [&acting](web::Ctx& ctx) {
    acting.Resolve(ctx);
    ctx.Next();
  };
}

}  // namespace users

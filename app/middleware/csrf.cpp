/*
 * Guards state-changing requests with a token kept in the session and in a cookie. A safe request
 * keeps or creates the token; an unsafe one must send it in the X-Csrf-Token header, equal to the
 * cookie and to an unexpired session record. Both paths then meet: the record gets a new expiry
 * and is saved, the cookie is set, and the token goes into the request's locals, where
 * CsrfTokenHandler finds it. The session step has to run earlier in the chain.
 */
#include "app/middleware/csrf.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "app/middleware/session.hpp"
#include "base/uuid.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "web/status.hpp"

namespace middleware {
namespace {

constexpr const char* kTokenKey = "csrf";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsSafe(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// The session's token when it is `token` and has not expired.
bool SessionHolds(const Session& session, const std::string& token) {
  auto it = session.data.find(kTokenKey);
  if (token.empty() || it == session.data.end() || !it->value().is_object()) return false;
  const auto& record = it->value().as_object();
  auto t = record.find("token");
  auto exp = record.find("expires");
  // A missing field or one of another type counts as no token, so an odd record is refused without
  // a throw. A token whose expiry equals the current millisecond has already expired.
  return t != record.end() && t->value().is_string() && t->value().as_string() == token && exp != record.end() &&
         exp->value().is_int64() && exp->value().as_int64() > NowMs();
}

bool RefererMatchesHost(const web::Ctx& ctx, std::string_view referer) {
  auto url = boost::urls::parse_absolute_uri(referer);
  if (!url) return false;
  // The authority includes the port when the referer names one, so the comparison covers more than
  // the host name.
  return url->scheme() == ctx.Protocol() && url->encoded_authority() == ctx.Hostname();
}

}  // namespace

void CsrfErrorHandler(web::Ctx& ctx, const std::string& reason) {
  ctx.Status(web::status::kForbidden).JSON(boost::json::object{{"error", "CSRF protection: " + reason}});
}

web::Handler NewCsrf(const config::CsrfConfig& cfg, SessionStore& sessions) {
  if (!cfg.enable) return [](web::Ctx& ctx) { ctx.Next(); };
  // cfg and sessions are captured by reference and have to outlive the handler.
  return [&cfg, &sessions](web::Ctx& ctx) {
    const std::string cookie_name = cfg.cookie_name.empty() ? "csrf_" : cfg.cookie_name;
    auto session = SessionOf(ctx);
    if (!session) throw std::logic_error("the CSRF step runs after the session step");
    const std::string cookie_token = ctx.Cookies(cookie_name);
    std::string token;
    if (IsSafe(ctx.Method())) {
      // A token that still holds is kept, so a second page load does not invalidate the token an
      // earlier page has.
      token = SessionHolds(*session, cookie_token) ? cookie_token : service::NewUuid();
    } else {
      if (ctx.Protocol() == "https") {
        auto referer = ctx.Get("Referer");
        if (referer.empty()) return CsrfErrorHandler(ctx, "referer not supplied");
        if (!RefererMatchesHost(ctx, referer)) return CsrfErrorHandler(ctx, "referer invalid");
      }
      std::string sent(ctx.Get("X-Csrf-Token"));
      if (sent.empty()) return CsrfErrorHandler(ctx, "missing csrf token in header");
      // An empty header was refused above, so an empty cookie cannot match here.
      if (sent != cookie_token) return CsrfErrorHandler(ctx, "csrf token invalid");
      if (!SessionHolds(*session, sent)) {
        ctx.ClearCookie(cookie_name);
        return CsrfErrorHandler(ctx, "csrf token not found");
      }
      token = sent;
    }

    // Written on every accepted request, so the hour slides: a token used at 10:00 and again at
    // 10:50 lasts until 11:50.
    session->data[kTokenKey] = boost::json::object{
        {"token", token},
        {"expires", NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kCsrfTokenLifetime).count()}};
    try {
      sessions.Save(ctx, *session);
    } catch (const std::exception& e) {
      // A session that cannot be saved costs the client its token, not its request.
      logger::Default().Warn().Err(e).Msg("session could not be saved");
    }
    ctx.SetCookie(SettingsCookie(cfg, cookie_name, token, kCsrfTokenLifetime));
    ctx.Append("Vary", "Cookie");
    ctx.SetLocal("csrf", token);
    ctx.Next();
  };
}

void CsrfTokenHandler(web::Ctx& ctx) {
  auto* token = ctx.Local<std::string>("csrf");
  // The CSRF step sets this local. Switched off, it sets none, and the 500 below is the answer.
  if (token && !token->empty()) {
    ctx.Status(web::status::kOk).JSON(boost::json::object{{"success", true}, {"csrf_token", *token}});
    return;
  }
  response::Resp(ctx, response::Response{.success = false,
                                         .code = web::status::kInternalServerError,
                                         .messages = {boost::json::value("Failed to retrieve CSRF token")}});
}

}  // namespace middleware

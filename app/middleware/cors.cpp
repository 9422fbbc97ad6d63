/*
 * Answers cross-origin requests for a fixed list of origins. The list is parsed once, when the
 * handler is built, and then shared read-only between requests, so it needs no lock. A request
 * without Origin passes straight on, a preflight is answered here and ends the chain, and other
 * requests get their headers first and then run on. An origin off the list is not rejected: it
 * goes without the Allow headers, and the browser does the refusing.
 */
#include "app/middleware/cors.hpp"
#include "base/text.hpp"
#include "web/status.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <stdexcept>

#include <boost/url/parse.hpp>

namespace middleware {
namespace {

constexpr const char* kAllowMethods = "HEAD,GET,POST,PUT,DELETE,OPTIONS,PATCH";
constexpr const char* kAllowHeaders =
    "Origin, Content-Type, Accept, Accept-Language, Authorization, X-Requested-With, "
    "Access-Control-Request-Method, Access-Control-Request-Headers, Access-Control-Allow-Origin, "
    "Access-Control-Allow-Credentials, X-Csrf-Token, Cookie, Set-Cookie, X-Client-Key";
constexpr const char* kExposeHeaders = "Content-Length, Content-Type";
constexpr const char* kMaxAgeSeconds = "12";

// An origin is scheme://host[:port] and nothing else; a browser never sends more.
bool IsOrigin(std::string_view entry) {
  auto parsed = boost::urls::parse_absolute_uri(entry);
  if (!parsed) return false;
  const auto& u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::http && u.scheme_id() != boost::urls::scheme::https) return false;
  if (!u.has_authority() || u.has_userinfo() || !u.encoded_path().empty() || u.has_query() || u.has_fragment())
    return false;
  if (u.has_port()) {
    // Checked by hand: the parser takes any run of digits as a port.
    auto port = u.port();
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) return false;
  }
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      return true;
    case boost::urls::host_type::name: {
      auto host = u.encoded_host();
      // The host is still percent-encoded here, so the % of an escape fails the test, as an
      // underscore does.
      return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
      });
    }
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> ParseAllowOrigins(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = service::TrimSpace(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Skips the gap in "a,,b" and a trailing comma. An empty text gives an empty list, which
    // allows no origin.
    if (entry.empty()) continue;
    if (entry == "*")
      throw std::invalid_argument("cors: allow-origins entry \"*\" is refused: credentials can't go with a wildcard");
    if (!IsOrigin(entry))
      throw std::invalid_argument("cors: allow-origins entry \"" + std::string(entry) +
                                  "\" is not an origin (http(s)://host[:port])");
    // The handler lower-cases the request's Origin as well and compares the two as plain text.
    out.push_back(service::AsciiLower(entry));
  }
  return out;
}

web::Handler NewCors(const config::CorsConfig& cfg) {
  if (!cfg.enable) return [](web::Ctx& ctx) { ctx.Next(); };
  auto origins = std::make_shared<const std::vector<std::string>>(ParseAllowOrigins(cfg.allow_origins));
  return [origins](web::Ctx& ctx) {
    const std::string origin(ctx.Get("Origin"));
    if (origin.empty()) return ctx.Next();
    const bool allowed = std::find(origins->begin(), origins->end(), service::AsciiLower(origin)) != origins->end();
    // Without Access-Control-Request-Method an OPTIONS request is an ordinary one and runs on to
    // the routes.
    const bool preflight = ctx.Method() == "OPTIONS" && !ctx.Get("Access-Control-Request-Method").empty();
    if (preflight) {
      // Answered here whatever the origin: a refused origin just gets no Allow headers.
      ctx.Append("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
      if (allowed) {
        // Echoed as the client spelt it, not as stored. With credentials the header has to name
        // one origin, so the answer differs by Origin and Vary says so.
        ctx.Set("Access-Control-Allow-Origin", origin);
        ctx.Set("Access-Control-Allow-Methods", kAllowMethods);
        ctx.Set("Access-Control-Allow-Headers", kAllowHeaders);
        ctx.Set("Access-Control-Allow-Credentials", "true");
        ctx.Set("Access-Control-Max-Age", kMaxAgeSeconds);
      }
      ctx.Status(web::status::kNoContent).ResponseBody().clear();
      return;
    }
    ctx.Append("Vary", "Origin");
    if (allowed) {
      // Set before the rest runs, so that error answers are readable by the page too.
      ctx.Set("Access-Control-Allow-Origin", origin);
      ctx.Set("Access-Control-Allow-Credentials", "true");
      ctx.Set("Access-Control-Expose-Headers", kExposeHeaders);
    }
    ctx.Next();
  };
}

}  // namespace middleware

// Routing and the request context: everything of the HTTP application that is not transport.
#include "web/http_app.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "web/forms.hpp"
#include "web/status.hpp"

namespace web {
namespace {

// Cuts a path into its non-empty segments, so repeated, leading and trailing slashes vanish:
// "/a//b/" gives {"a", "b"} and "/" gives an empty list. Patterns and request paths both go
// through here, which is why a trailing slash makes no difference to matching.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// Matches request segments against a pattern; fills params. Middleware matches as a prefix.
bool Match(const Route& r, const std::vector<std::string>& lower, const std::vector<std::string>& orig,
           std::vector<std::pair<std::string, std::string>>* params) {
  const auto& pat = r.segments;
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    const std::string& p = pat[i];
    // A wildcard ends the match at once: it takes all that is left, even nothing, rejoined with
    // single slashes and in the request's own case. Pattern segments after it are never looked at.
    if (p == "*") {
      if (params) {
        std::string rest;
        for (size_t k = i; k < orig.size(); ++k) rest += (k > i ? "/" : "") + orig[k];
        params->emplace_back("*", rest);
      }
      return true;
    }
    // With the pattern "/users/:id?" and the path "/users", i reaches 1 with no segment left, so
    // "id" is recorded as empty and the loop goes on. A required parameter or a literal fails
    // there instead.
    bool optional = p.size() > 1 && p[0] == ':' && p.back() == '?';
    if (i >= lower.size()) {
      if (optional) {
        if (params) params->emplace_back(p.substr(1, p.size() - 2), "");
        continue;
      }
      return false;
    }
    // Reading p[0] needs a non-empty segment, which SplitPath guarantees. Literals compare with
    // the lower-cased segment, while a parameter takes its value from the original one, so ids
    // keep their case.
    if (p[0] == ':') {
      if (params) params->emplace_back(optional ? p.substr(1, p.size() - 2) : p.substr(1), orig[i]);
    } else if (p != lower[i]) {
      return false;
    }
  }
  // Here the pattern is used up. A route also needs the path used up: "/a" does not match "/a/b"
  // as a route but does as a middleware prefix. The prefix "/" has no segments and so matches
  // every path.
  return r.prefix || i >= lower.size();
}

// The request's values a route reads besides its body: path parameters and the query.
void RequireTextInput(const Ctx& ctx, const std::vector<std::pair<std::string, std::string>>& params) {
  for (const auto& [name, value] : params) RequireText(value, "path parameter", name);
  for (const auto& [key, value] : ctx.QueryPairs()) {
    RequireText(key, "query parameter", key);
    RequireText(value, "query parameter", key);
  }
}

// Formats a time in the GMT form cookies use for expires; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
// gmtime_r fills a local tm, so concurrent requests share no buffer.
std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

// Text with a NUL character is cut there by PostgreSQL and the outside services, and text that is
// not UTF-8 is refused by them with their own error: either way the value a handler checked would
// not be the one stored or sent on, so it is refused before any handler reads it.
void RequireText(std::string_view text, std::string_view what, std::string_view name) {
  if (service::IsStorableText(text)) return;
  // The name can come from the client too, as a query key does, so it is cut at its first NUL,
  // made storable and HTML-escaped before the message repeats it.
  const std::string shown = service::HtmlEscape(service::StorableText(name.substr(0, name.find('\0'))));
  if (text.find('\0') != std::string_view::npos)
    throw HttpError(status::kBadRequest, std::string(what) + " \"" + shown + "\" must not contain NUL characters");
  throw HttpError(status::kBadRequest, std::string(what) + " \"" + shown + "\" must be UTF-8 text");
}

// ---------------------------------------------------------------- Headers

void Headers::Set(std::string_view name, std::string value) {
  // Removing first drops every entry of that name in whatever case, so exactly one is left, at the
  // end of the list.
  Remove(name);
  items_.emplace_back(std::string(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(items_, [&](const auto& kv) { return service::EqualsNoCase(kv.first, name); });
}

std::string_view Headers::Get(std::string_view name) const {
  // The first entry wins, and the result is a view into the stored value, so it must not be kept
  // across a change to the headers. An absent header and an empty one look the same here; Has
  // tells them apart.
  for (const auto& [k, v] : items_)
    if (service::EqualsNoCase(k, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& kv) { return service::EqualsNoCase(kv.first, name); });
}

// ---------------------------------------------------------------- Ctx

Ctx::Ctx(App& app, Init init)
    : app_(app),
      method_(std::move(init.method)),
      raw_url_(std::move(init.raw_url)),
      path_(std::move(init.path)),
      remote_ip_(std::move(init.remote_ip)),
      body_(std::move(init.body)),
      req_headers_(std::move(init.headers)) {
  // The query starts at the first '?', so in "/a?x=1?2" the value of x is "1?2".
  auto q = raw_url_.find('?');
  if (q != std::string::npos) query_ = ParseUrlEncoded(std::string_view(raw_url_).substr(q + 1));
  segments_ = SplitPath(path_);
  lower_segments_.reserve(segments_.size());
  // Both lists have the same length and order: Match compares by the lower-cased one and reads
  // values from the other at the same index.
  for (const auto& s : segments_) lower_segments_.push_back(service::AsciiLower(s));
}

std::string Ctx::Params(std::string_view name) const {
  // Patterns are matched in lower case, so a parameter's name is compared without regard to case.
  for (const auto& [k, v] : params_)
    if (service::EqualsNoCase(k, name)) return v;
  return {};
}

std::string Ctx::Query(std::string_view key, std::string_view def) const {
  // The first occurrence of the key decides, and an empty value counts as missing: "?a=&a=2"
  // yields the default for a. HasQuery is the way to see that a key was given without a value.
  for (const auto& [k, v] : query_)
    if (k == key) return v.empty() ? std::string(def) : v;
  return std::string(def);
}

bool Ctx::HasQuery(std::string_view key) const {
  return std::any_of(query_.begin(), query_.end(), [&](const auto& kv) { return kv.first == key; });
}

std::string Ctx::Cookies(std::string_view name) const {
  // The Cookie headers are parsed at the first call and kept, so later lookups only search the
  // list. An empty list is kept as well.
  if (!cookies_) {
    cookies_.emplace();
    for (const auto& [k, v] : req_headers_.items()) {
      if (!service::EqualsNoCase(k, "Cookie")) continue;
      std::string_view s = v;
      while (!s.empty()) {
        size_t end = s.find(';');
        std::string_view part = s.substr(0, end);
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        size_t eq = part.find('=');
        // A piece without '=' or without a name is dropped. Only the first '=' splits, so "t=a=b"
        // gives t the value "a=b".
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view val = part.substr(eq + 1);
        // The length check keeps a value that is a single quote character from being taken for an
        // empty quoted string.
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
        cookies_->emplace_back(std::string(part.substr(0, eq)), std::string(val));
      }
    }
  }
  for (const auto& [k, v] : *cookies_)
    if (k == name) return v;
  return {};
}

std::string Ctx::Protocol() const {
  // The first non-empty header in this order decides. Of a comma-separated list the first entry
  // counts: "HTTPS, http" gives "https".
  for (const char* h : {"X-Forwarded-Proto", "X-Forwarded-Protocol", "X-Url-Scheme"}) {
    auto v = Get(h);
    if (!v.empty()) return service::AsciiLower(v.substr(0, v.find(',')));
  }
  if (service::EqualsNoCase(Get("X-Forwarded-Ssl"), "on")) return "https";
  return "http";
}

void Ctx::ParseForm() {
  // The form is parsed once per request. When parsing throws, form_ stays unset, so a later call
  // parses again and throws the same error.
  if (form_) return;
  std::string type = service::AsciiLower(ContentType());
  if (type.rfind("multipart/form-data", 0) == 0) {
    form_ = ParseMultipart(body_, ContentType());
  } else if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    form_.emplace();
    form_->values = ParseUrlEncoded(body_);
  } else {
    throw HttpError(status::kUnprocessableEntity, "Unprocessable Entity");
  }
}

const MultipartForm& Ctx::MultipartFormData() {
  // ParseForm accepts url-encoded bodies as well, so the multipart type has to be checked here
  // first.
  if (service::AsciiLower(ContentType()).rfind("multipart/form-data", 0) != 0)
    throw HttpError(status::kUnprocessableEntity, "Unprocessable Entity");
  ParseForm();
  return *form_;
}

std::string Ctx::FormValue(std::string_view key) {
  ParseForm();
  // The first value of the key is returned, and a missing key gives an empty string. The text
  // check covers just the field being read, so bad text in another field does not fail this call.
  for (const auto& [k, v] : form_->values) {
    if (k != key) continue;
    RequireText(v, "form field", key);
    return v;
  }
  return {};
}

const UploadedFile* Ctx::FormFile(std::string_view key) {
  ParseForm();
  // The pointer refers into the parsed form kept by the context, so it must not outlive it. A part
  // sent with an empty filename is stored among the values and is not found here.
  for (const auto& f : form_->files) {
    if (f.field != key) continue;
    RequireText(f.filename, "the file name of form field", key);
    return &f;
  }
  return nullptr;
}

void Ctx::SetCookie(const Cookie& c) {
  std::string v = c.name + "=" + c.value;
  // expire_now wins over max_age. With neither set, no lifetime is written and the browser keeps a
  // session cookie; a max_age of 3600 writes both max-age=3600 and a date one hour ahead.
  if (c.expire_now) {
    v += "; max-age=-1; expires=" + HttpDate(0);
  } else if (c.max_age > 0) {
    v += "; max-age=" + std::to_string(c.max_age) + "; expires=" + HttpDate(std::time(nullptr) + c.max_age);
  }
  if (!c.domain.empty()) v += "; domain=" + c.domain;
  if (!c.path.empty()) v += "; path=" + c.path;
  if (c.http_only) v += "; HttpOnly";
  if (c.secure) v += "; secure";
  if (!c.same_site.empty()) v += "; SameSite=" + c.same_site;
  // Add rather than Set, because each cookie needs its own Set-Cookie header and Set would drop
  // the earlier ones.
  res_headers_.Add("Set-Cookie", std::move(v));
}

void Ctx::ClearCookie(std::string_view name) {
  Cookie c;
  c.name = std::string(name);
  c.expire_now = true;
  SetCookie(c);
}

void Ctx::SendString(std::string body) {
  // A content type chosen earlier by the handler is kept here, unlike in SendBytes and JSON, which
  // replace it.
  if (!res_headers_.Has("Content-Type")) res_headers_.Set("Content-Type", "text/plain; charset=utf-8");
  res_body_ = std::move(body);
  // Each body setter clears stream_ and held_, so the answer set last replaces one prepared before
  // it.
  stream_ = nullptr;
  held_ = nullptr;
}

void Ctx::SendBytes(std::string body, std::string content_type) {
  res_headers_.Set("Content-Type", std::move(content_type));
  res_body_ = std::move(body);
  stream_ = nullptr;
  held_ = nullptr;
}

void Ctx::JSON(const boost::json::value& value) {
  res_headers_.Set("Content-Type", "application/json");
  res_body_ = base::JsonText(value);
  stream_ = nullptr;
  held_ = nullptr;
}

void Ctx::Next() { app_.RunNext(*this); }

// ---------------------------------------------------------------- App routing

namespace {
// A route's segments: literals lower-cased (matching ignores case), parameter names as written.
std::vector<std::string> PatternSegments(std::string_view path) {
  auto segments = SplitPath(path);
  for (auto& s : segments)
    if (!s.starts_with(':')) s = service::AsciiLower(s);
  return segments;
}
}  // namespace

// Leaves the method empty, which is what marks an entry as middleware for RunNext and RouteFor.
void App::Use(std::string_view prefix, Handler handler) {
  Route r;
  r.pattern = std::string(prefix);
  r.prefix = true;
  r.segments = PatternSegments(prefix);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

const char* AccessName(Access access) {
  switch (access) {
    case Access::Public:
      return "public";
    case Access::SignedIn:
      return "signed in";
    case Access::Ranked:
      return "ranked";
    case Access::RankedTop:
      return "ranked (top level)";
    case Access::Platform:
      return "platform";
    // Leaves the switch instead of returning, so a value outside the enumerators also ends in
    // "unclassified".
    case Access::Unclassified:
      break;
  }
  return "unclassified";
}

void App::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers, std::string mark,
              Access access, std::string message) {
  // Each handler becomes its own entry with the same pattern, and the next one runs only if the
  // one before calls Next. All carry the same mark, access and message, so it does not matter
  // which entry a later step looks at. Contexts hold pointers into routes_, and growing the vector
  // can move its entries, so routes must be added before requests are served.
  for (auto& h : handlers) {
    Route r;
    r.method = std::string(method);
    r.pattern = std::string(path);
    r.segments = PatternSegments(path);
    r.handler = std::move(h);
    r.mark = mark;
    r.access = access;
    r.message = message;
    routes_.push_back(std::move(r));
  }
}

const Route* App::RouteFor(const Ctx& ctx) const {
  // The outer value says whether the search was already made, the inner pointer what it found; a
  // search that found nothing is therefore not repeated either.
  if (const auto& known = ctx.AnsweringRoute()) return *known;
  const Route* found = nullptr;
  const auto& method = ctx.Method();
  for (const auto& r : routes_) {
    // Middleware has no method and is skipped, since it does not count as the answering route.
    if (r.method.empty() || (r.method != method && !(method == "HEAD" && r.method == "GET"))) continue;
    if (Match(r, ctx.LowerSegments(), ctx.Segments(), nullptr)) {
      found = &r;
      break;
    }
  }
  ctx.SetAnsweringRoute(found);
  return found;
}

void App::RunNext(Ctx& ctx) {
  // A reference to the position kept in the context: when a handler calls Next, the search resumes
  // after that handler's entry instead of at the top.
  auto& index = ctx.RouteIndex();
  const auto& method = ctx.Method();
  while (index < routes_.size()) {
    // The position moves on before the handler runs; otherwise Next would find the same entry
    // again and recurse without end.
    const Route& r = routes_[index++];
    if (!r.method.empty() && r.method != method && !(method == "HEAD" && r.method == "GET")) continue;
    // Match may add parameters before it fails, so each entry starts with a fresh list.
    std::vector<std::pair<std::string, std::string>> params;
    if (!Match(r, ctx.LowerSegments(), ctx.Segments(), &params)) continue;
    if (!r.method.empty()) {
      // The check runs before the parameters are published and the handler is called, so a route
      // handler never sees path or query values that are not storable text. Middleware runs
      // without this check.
      RequireTextInput(ctx, params);
      ctx.SetParams(std::move(params));
      ctx.SetMatchedRoute(&r);
    } else if (!params.empty()) {
      // Middleware without parameters leaves those already on the context untouched.
      ctx.SetParams(std::move(params));
    }
    r.handler(ctx);
    return;
  }
  std::string raw_path = ctx.OriginalURL().substr(0, ctx.OriginalURL().find('?'));
  // Reached when no entry is left. If no route ran but the path exists under another method, the
  // answer is 405. If a route did run and called Next past the end, it is 404.
  if (!ctx.MatchedRoute()) {
    for (const auto& r : routes_) {
      if (!r.method.empty() && r.method != method && Match(r, ctx.LowerSegments(), ctx.Segments(), nullptr))
        throw HttpError(status::kMethodNotAllowed, "Method Not Allowed");
    }
  }
  throw HttpError(status::kNotFound, "Cannot " + method + " " + service::HtmlEscape(raw_path));
}

void App::HandleError(Ctx& ctx, std::exception_ptr error) {
  if (error_handler_) {
    try {
      error_handler_(ctx, error);
      return;
    } catch (...) {
      // An error handler that fails leaves a plain 500 below.
    }
  }
  // The fallback body is plain text, so an encoding header set for the failed answer would make
  // clients misread it.
  ctx.ResponseHeaders().Remove("Content-Encoding");
  ctx.Status(status::kInternalServerError).SendBytes("Internal Server Error", "text/plain; charset=utf-8");
}

void App::Handle(Ctx& ctx) {
  try {
    RunNext(ctx);
  } catch (...) {
    // An exception from a handler first unwinds through the middleware that called Next, then ends
    // here, so it does not leave Handle as long as HandleError itself returns.
    HandleError(ctx, std::current_exception());
  }
}

Settings SettingsOf(const config::Config& cfg) {
  Settings s;
  s.server_header = cfg.app.name;
  s.app_name = cfg.app.name;
  s.prefork = cfg.app.prefork;
  s.print_routes = cfg.app.print_routes;
  // Zero and negative settings both become 0, which means no idle timeout.
  s.idle_timeout = std::chrono::seconds(cfg.app.idle_timeout > 0 ? cfg.app.idle_timeout : 0);
  // The sign is tested before the cast, since a negative number would turn into a huge unsigned
  // limit. The fallback is 4 MiB, the same as the default in Settings.
  s.body_limit = cfg.app.body_limit > 0 ? static_cast<uint64_t>(cfg.app.body_limit) : 4194304;
  s.limits = cfg.limits.Effective();
  s.trusted_proxies = net::AddressSet(cfg.app.trusted_proxies);
  return s;
}

}  // namespace web

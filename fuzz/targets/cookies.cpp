// Cookies: the Cookie headers a client sends (split at 0x00 into several headers, the first
// piece the name asked for), and a cookie the service sets read back by its own reader.
#include <vector>

#include "base/uuid.hpp"
#include "support/fuzz.hpp"

namespace {

bool Contains(const std::vector<std::string_view>& headers, const std::string& value) {
  for (auto h : headers)
    if (h.find(value) != std::string_view::npos) return true;
  return false;
}

// A name and value the reader gives back unchanged: no separators, no blanks at the ends, a
// value not wrapped in quotes.
bool RoundTrips(std::string_view name, std::string_view value) {
  auto plain = [](std::string_view s) {
    return s.find_first_of(";\r\n") == std::string_view::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '));
  };
  return !name.empty() && name.find('=') == std::string_view::npos && plain(name) && plain(value) &&
         !(value.size() >= 2 && value.front() == '"' && value.back() == '"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [name, rest] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  std::vector<std::string_view> headers;
  web::Ctx::Init init{.method = "GET", .raw_url = "/", .path = "/"};
  while (!rest.empty()) {
    auto [header, more] = fuzz::SplitTwo(rest);
    init.headers.Add("Cookie", std::string(header));
    headers.push_back(header);
    rest = more;
  }
  web::Ctx ctx(fuzz::TheApp(), std::move(init));
  const std::string value = ctx.Cookies(name);
  // A value is read from what was sent, never made up.
  FUZZ_CHECK(value.empty() || Contains(headers, value), value);
  // The session and CSRF steps read their cookies as UUIDs.
  if (auto id = service::ParseUuid(value)) FUZZ_CHECK(id->size() == 36 && service::ParseUuid(*id) == id, *id);

  // Set-Cookie as the service writes it, read back as a client would send it.
  web::Ctx out(fuzz::TheApp(), web::Ctx::Init{.method = "GET", .raw_url = "/", .path = "/"});
  const std::string cookie_value = headers.empty() ? std::string() : std::string(headers.front());
  out.SetCookie(web::Cookie{.name = std::string(name), .value = cookie_value, .max_age = 60, .http_only = true});
  const std::string set = std::string(out.GetRespHeader("Set-Cookie"));
  if (RoundTrips(name, cookie_value)) {
    std::string sent = set.substr(0, set.find("; max-age="));
    web::Ctx::Init again{.method = "GET", .raw_url = "/", .path = "/"};
    again.headers.Add("Cookie", sent);
    web::Ctx reread(fuzz::TheApp(), std::move(again));
    FUZZ_CHECK(reread.Cookies(name) == cookie_value, set);
  }
  return 0;
}

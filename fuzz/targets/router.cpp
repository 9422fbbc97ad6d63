// The request target as the server reads it: the path percent-decoded, the query split, the
// route found in registration order (the input's first byte picks the method, the rest is the
// target). The route that answers, and the parameters it gets, are the ones worked out from the
// route table by the routing rules (apart from the router's matcher); the chain is told the same
// route (App::RouteFor, which the tenant check asks); every answer, errors included, is JSON.
#include <map>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "support/fuzz.hpp"
#include "web/forms.hpp"

namespace {

// Patterns of the kinds the service mounts: literals, parameters, optional parameters, a
// wildcard, routes that share a prefix and routes a later one shadows.
const char* const kPatterns[] = {
    "/ping",
    "/swagger/*",
    "/articles",
    "/articles/:id",
    "/articles/old-id/:id",
    "/articles/statistic/summary",
    "/articles/thumbnail/viewer/:thumbnailName",
    "/article-approval-flows/:id/approve",
    "/article-files/viewer/:filename",
    "/users/detail/:id",
    "/users/:id",
    "/user-levels/alias/:name?",
    "/magazines/:id/:page?",
    "/Activity-Logs/detail/:ID",
};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS", "get"};

struct Stack {
  web::App app{web::Settings{}};
  const web::Route* answered = nullptr;
  Stack() {
    fuzz::TheApp();  // the service's error handler, set up as the other targets have it
    app.SetErrorHandler(response::ErrorHandler);
    app.Use([](web::Ctx& c) { c.Next(); });
    app.Use("/articles", [](web::Ctx& c) { c.Next(); });
    for (const char* pattern : kPatterns)
      for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        const size_t index = app.Stack().size();
        app.Add(method, pattern, {[this, index](web::Ctx& c) {
                  answered = &app.Stack()[index];
                  boost::json::object params;
                  for (const auto& segment : answered->segments)
                    if (segment.starts_with(':') || segment == "*") {
                      std::string name = segment == "*" ? "*" : segment.substr(1);
                      if (name.ends_with('?')) name.pop_back();
                      params[name] = c.Params(name);
                    }
                  params["query"] = c.Query("q");
                  response::Ok(c, "matched", params);
                }});
      }
  }
};

// The parameters `path` binds when it matches `pattern`, worked out from the routing rules
// alone (not with the router's matcher): pieces of the path are separated by runs of '/'; a
// literal matches its piece ignoring ASCII case; ":name" takes one piece, ":name?" one or, at the
// end, none; "*" takes the rest, its pieces joined by single slashes; nothing may be left over.
std::optional<std::map<std::string, std::string>> Expect(std::string_view pattern, std::string_view path) {
  std::map<std::string, std::string> params;
  size_t at = 0;
  auto next_piece = [&]() -> std::optional<std::string_view> {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) return std::nullopt;
    const size_t end = std::min(path.find('/', at), path.size());
    auto piece = path.substr(at, end - at);
    at = end;
    return piece;
  };
  std::string_view rest = pattern;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the '/' before each pattern piece
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view want = rest.substr(0, end);
    rest.remove_prefix(end);
    if (want == "*") {
      std::string joined;
      while (auto piece = next_piece()) joined += (joined.empty() ? "" : "/") + std::string(*piece);
      params["*"] = joined;
      return params;
    }
    auto piece = next_piece();
    if (want.starts_with(':') && want.ends_with('?')) {
      params[std::string(want.substr(1, want.size() - 2))] = piece ? std::string(*piece) : "";
    } else if (want.starts_with(':')) {
      if (!piece) return std::nullopt;
      params[std::string(want.substr(1))] = std::string(*piece);
    } else if (!piece || !service::EqualsNoCase(*piece, want)) {
      return std::nullopt;
    }
  }
  if (next_piece()) return std::nullopt;
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Stack stack;
  if (size == 0) return 0;
  const std::string method = kMethods[data[0] % std::size(kMethods)];
  const std::string target(fuzz::Bytes(data + 1, size - 1));
  // As the server does: a target that is no decodable absolute path is answered 400 at once.
  const std::string_view raw_path = std::string_view(target).substr(0, target.find('?'));
  auto decoded = web::PercentDecode(raw_path, false);
  if (!decoded || raw_path.empty() || raw_path.front() != '/') return 0;
  FUZZ_CHECK(decoded->size() <= raw_path.size(), target);

  // The route that should answer: the first in registration order for this method (HEAD served
  // by GET's) whose pattern the path matches; 405 when only other methods' routes match.
  const char* expected_pattern = nullptr;
  const char* expected_method = nullptr;
  std::map<std::string, std::string> expected_params;
  bool other_method = false;
  for (const char* pattern : kPatterns)
    for (const char* m : {"GET", "POST", "PUT", "DELETE"}) {
      auto params = Expect(pattern, *decoded);
      if (!params) continue;
      if (m == method || (method == "HEAD" && std::string_view(m) == "GET")) {
        if (!expected_pattern) expected_pattern = pattern, expected_method = m, expected_params = *params;
      } else {
        other_method = true;
      }
    }

  web::Ctx ctx(stack.app, web::Ctx::Init{.method = method, .raw_url = target, .path = *decoded});
  const web::Route* told = stack.app.RouteFor(ctx);
  stack.answered = nullptr;
  stack.app.Handle(ctx);
  fuzz::CheckAnswer(ctx);
  const int status = ctx.StatusCode();
  FUZZ_CHECK((status == 200) == (stack.answered != nullptr), ctx.ResponseBody());
  if (!expected_pattern) {
    FUZZ_CHECK(told == nullptr, target);
    FUZZ_CHECK(status == (other_method ? 405 : 404), target + " " + std::to_string(status));
    return 0;
  }
  FUZZ_CHECK(told && told->pattern == expected_pattern && told->method == expected_method, target);
  if (status == 400) {
    // Only parameters or a query that are not text are refused.
    bool text = true;
    for (const auto& [name, value] : expected_params) text = text && service::IsStorableText(value);
    for (const auto& [key, value] : ctx.QueryPairs())
      text = text && service::IsStorableText(key) && service::IsStorableText(value);
    FUZZ_CHECK(!text, target);
    return 0;
  }
  FUZZ_CHECK(status == 200, target + " " + std::to_string(status));
  FUZZ_CHECK(stack.answered == told, target);
  for (const auto& [name, value] : expected_params) FUZZ_CHECK(ctx.Params(name) == value, target + " :" + name);
  return 0;
}

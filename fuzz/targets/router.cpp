// The request target as the server reads it: the path percent-decoded, the query split, the
// route found in registration order (the input's first byte picks the method, the rest is the
// target). The route that answers is the one the chain was told would answer (App::RouteFor,
// which the tenant check asks), its parameters are pieces of the decoded path, and every answer,
// errors included, is valid JSON.
#include <vector>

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

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = std::min(path.find('/', i), path.size());
    out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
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

  web::Ctx ctx(stack.app, web::Ctx::Init{.method = method, .raw_url = target, .path = *decoded});
  const web::Route* expected = stack.app.RouteFor(ctx);
  stack.answered = nullptr;
  stack.app.Handle(ctx);
  fuzz::CheckAnswer(ctx);
  const int status = ctx.StatusCode();
  FUZZ_CHECK(status == 200 || status == 400 || status == 404 || status == 405, ctx.ResponseBody());
  FUZZ_CHECK((status == 200) == (stack.answered != nullptr), ctx.ResponseBody());
  if (status == 200) {
    FUZZ_CHECK(stack.answered == expected, target);
    FUZZ_CHECK(stack.answered->method == method || (method == "HEAD" && stack.answered->method == "GET"), target);
    // Parameters are the path's own pieces, decoded.
    const auto pieces = Segments(*decoded);
    for (const auto& segment : stack.answered->segments) {
      if (!segment.starts_with(':')) continue;
      std::string name = segment.substr(1);
      if (name.ends_with('?')) name.pop_back();
      const std::string value = ctx.Params(name);
      FUZZ_CHECK(value.empty() || std::find(pieces.begin(), pieces.end(), value) != pieces.end(), value);
    }
  } else if (status == 404 || status == 405) {
    FUZZ_CHECK(expected == nullptr, target);
  }
  return 0;
}

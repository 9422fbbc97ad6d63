#pragma once
// What the fuzz targets share: a broken invariant stops the run with a message (libFuzzer keeps
// the input), a request context built from bytes, and the checks on answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "base/text.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"

namespace fuzz {

[[noreturn]] inline void Broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(condition, detail)                       \
  do {                                                      \
    if (!(condition)) ::fuzz::Broken(#condition, (detail)); \
  } while (0)

inline std::string_view Bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Two inputs from one (a content type and a body, say): split at the first 0x00 byte; without
// one the second is empty.
inline std::pair<std::string_view, std::string_view> SplitTwo(std::string_view in) {
  auto cut = in.find('\0');
  if (cut == std::string_view::npos) return {in, {}};
  return {in.substr(0, cut), in.substr(cut + 1)};
}

// The one application the targets run requests through: no routes, the service's error handler.
inline web::App& TheApp() {
  static web::App* app = [] {
    response::IsProduction = true;  // as in production: errors answered without a log line each
    auto* a = new web::App(web::Settings{});
    a->SetErrorHandler(response::ErrorHandler);
    return a;
  }();
  return *app;
}

// An answer as a client reads it: JSON answers are valid UTF-8 and parse as JSON.
inline void CheckAnswer(const web::Ctx& ctx) {
  if (ctx.GetRespHeader("Content-Type") == "application/json") {
    const std::string& body = ctx.ResponseBody();
    FUZZ_CHECK(service::IsStorableText(body), body);
    boost::json::error_code ec;
    boost::json::parse(body, ec);
    FUZZ_CHECK(!ec, body);
  }
}

}  // namespace fuzz

// The audit trail's redaction (the input is the Content-Type, 0x00, the body): read the way the
// service's decoders read it, the stored body holds no secret key's value, and a secret that
// the body sent once is not in the stored body at all.
#include <vector>

#include "app/middleware/redact.hpp"
#include "support/fuzz.hpp"
#include "utils/validator/validator.hpp"
#include "web/forms.hpp"

namespace {

namespace json = boost::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Secret (key, value) pairs of a JSON value at any depth; values as JSON text unless strings.
void JsonSecrets(const json::value& v, Pairs& out) {
  if (auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      if (middleware::IsSecretKey(kv.key()))
        out.emplace_back(kv.key(),
                         kv.value().is_string() ? std::string(kv.value().get_string()) : json::serialize(kv.value()));
      else
        JsonSecrets(kv.value(), out);
    }
  } else if (auto* a = v.if_array()) {
    for (const auto& e : *a) JsonSecrets(e, out);
  }
}

// The secrets a handler would read from `body`; nullopt when the body does not parse.
std::optional<Pairs> Secrets(std::string_view body, std::string_view content_type) {
  Pairs out;
  const std::string type = web::MediaType(content_type);
  try {
    if (type == "application/x-www-form-urlencoded") {
      for (auto& [k, v] : web::ParseUrlEncoded(body))
        if (middleware::IsSecretKey(k)) out.emplace_back(k, v);
    } else if (type == "multipart/form-data") {
      for (auto& [k, v] : web::ParseMultipart(body, content_type).values)
        if (middleware::IsSecretKey(k)) out.emplace_back(k, v);
    } else {
      JsonSecrets(validator::detail::ParseJson(body), out);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [content_type, body] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  const std::string stored = middleware::Redact(body, content_type);
  // What a reader of the stored body finds under secret keys: nothing.
  if (auto after = Secrets(stored, content_type))
    for (const auto& [key, value] : *after) FUZZ_CHECK(value.empty() || value == "\"\"", key + " kept " + value);
  // A secret value written once in a body without escapes (so the one place it is written is
  // its own), and long enough not to be a piece of other text, is gone from the stored body.
  const bool escapes = body.find_first_of("%+\\") != std::string_view::npos;
  if (auto before = Secrets(body, content_type); before && !escapes)
    for (const auto& [key, value] : *before)
      if (value.size() >= 6 && Count(body, value) == 1) FUZZ_CHECK(Count(stored, value) == 0, key + " leaked " + value);
  return 0;
}

#include "app/middleware/redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/json.hpp>

#include "base/text.hpp"
#include "web/forms.hpp"

namespace middleware {
namespace {

namespace json = boost::json;

using service::ContainsNoCase;
using service::EqualsNoCase;

// Blanks secret values under `v`; true when it found any.
bool RedactValue(json::value& v) {
  bool found = false;
  if (auto* object = v.if_object()) {
    for (auto& [key, child] : *object) {
      if (IsSecretKey(key)) {
        child = "";
        found = true;
      } else {
        found |= RedactValue(child);
      }
    }
  } else if (auto* array = v.if_array()) {
    for (auto& child : *array) found |= RedactValue(child);
  }
  return found;
}

// Every secret key holds one of these words (compared without case); a body holding none of them,
// and no \u or %XX escape that could spell one, has no secret key and is stored without parsing.
// Keep it in step with IsSecretKey.
constexpr std::string_view kSecretKeyWords[] = {"password", "token", "otpcode", "coderequest"};

// The bytes at which a secret key word or an escape may start: most bytes of a body are none of
// them, and cost one look-up.
constexpr auto kMayStart = [] {
  std::array<bool, 256> table{};
  for (auto word : kSecretKeyWords) {
    table[static_cast<unsigned char>(word[0])] = true;
    table[static_cast<unsigned char>(word[0] - 'a' + 'A')] = true;
  }
  table['\\'] = table['%'] = true;
  return table;
}();

bool MayHoldSecretKey(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (!kMayStart[static_cast<unsigned char>(c)]) continue;
    if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'u') return true;
    if (c == '%' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(body[i + 2])))
      return true;
    for (auto word : kSecretKeyWords)
      if ((c | 0x20) == word[0] && EqualsNoCase(body.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string Unparsed(std::string_view body) { return "[unparsed body: " + std::to_string(body.size()) + " bytes]"; }

// JSON, or any other body that is no form. Without a secret key word it cannot name a secret and
// is kept as sent. With one, it is kept only when it parses (its secret values then blanked):
// text that does not parse (a trailing comma, a byte-order mark, a comment, a form sent as JSON,
// plain text) has no keys to go by, so it is left out with its length.
std::string RedactJson(std::string_view body) {
  if (!MayHoldSecretKey(body)) return std::string(body);
  json::parse_options options;
  options.max_depth = 1024;  // the parser's default of 32 would leave deeper secrets in place
  json::error_code ec;
  auto value = json::parse(body, ec, {}, options);
  if (ec) return Unparsed(body);
  // Unchanged JSON keeps its exact text; re-serialising only when a secret was blanked.
  if (!RedactValue(value)) return std::string(body);
  return json::serialize(value);
}

// A name a form field can have; anything else under a secret word (JSON sent as a form) may hold
// the secret itself.
bool IsPlainName(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '[' || c == ']';
  });
}

// Each `name=value` piece as sent, with the value of a secret name dropped; a piece whose name
// holds a secret word but is no plain name (`{"password":"x"}` sent as a form) is dropped whole.
std::string RedactUrlEncoded(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::string_view rest = body;;) {
    const auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view raw_name = piece.substr(0, eq);
    const auto name = web::FormDecode(raw_name);
    if (IsSecretKey(name))
      piece = eq != std::string_view::npos && IsPlainName(name) ? piece.substr(0, eq + 1) : std::string_view();
    out += piece;
    if (amp == std::string_view::npos) break;
    out += '&';
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// The body as sent with the content of each secret value part cut out.
std::string RedactMultipart(std::string_view body, std::string_view content_type) {
  std::vector<web::MultipartPart> parts;
  try {
    parts = web::SplitMultipart(body, content_type);
  } catch (const std::exception&) {
    return "[unreadable multipart body: " + std::to_string(body.size()) + " bytes]";
  }
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  for (const auto& part : parts) {
    if (!part.filename.empty() || !IsSecretKey(part.name)) continue;
    out.append(body.substr(copied, part.begin - copied));
    copied = part.end;
  }
  out.append(body.substr(copied));
  return out;
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  return EqualsNoCase(key, "otpCode") || EqualsNoCase(key, "codeRequest") || ContainsNoCase(key, "password") ||
         ContainsNoCase(key, "token");
}

std::string Redact(std::string_view body, std::string_view content_type) {
  const std::string type = web::MediaType(content_type);
  if (type == "application/x-www-form-urlencoded") return RedactUrlEncoded(body);
  if (type == "multipart/form-data") return RedactMultipart(body, content_type);
  return RedactJson(body);
}

}  // namespace middleware

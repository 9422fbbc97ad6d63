#include "app/middleware/redact.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "config/webserver/forms.hpp"
#include "utils/service/helpers.hpp"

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

// Every secret key holds one of these words (compared without case); a JSON body holding none of
// them, and no \u escape that could spell one, has no secret key and is stored without parsing.
// Keep it in step with IsSecretKey.
constexpr std::string_view kSecretKeyWords[] = {"password", "token", "otpcode", "coderequest"};

bool MayHoldSecretKey(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'u') return true;
    for (auto word : kSecretKeyWords)
      if ((c | 0x20) == word[0] && EqualsNoCase(body.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string RedactJson(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (body[first] != '{' && body[first] != '[')) return std::string(body);
  if (!MayHoldSecretKey(body)) return std::string(body);
  json::parse_options options;
  options.max_depth = 1024;  // the parser's default of 32 would leave deeper secrets in place
  json::error_code ec;
  auto value = json::parse(body, ec, {}, options);
  // Unchanged JSON keeps its exact text; re-serialising only when a secret was blanked.
  if (ec || !RedactValue(value)) return std::string(body);
  return json::serialize(value);
}

// Each `name=value` piece as sent, with the value of a secret name dropped.
std::string RedactUrlEncoded(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::string_view rest = body;;) {
    const auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view raw_name = piece.substr(0, eq);
    const auto name = web::PercentDecode(raw_name, true).value_or(std::string(raw_name));
    if (eq != std::string_view::npos && IsSecretKey(name)) piece = piece.substr(0, eq + 1);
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

// Secrets in what the audit trail keeps (the input is the Content-Type, 0x00, the body).
//
// The stored body: read the way the service's decoders read it, it holds no secret key's value,
// and no secret value the body sent is anywhere in it (compared as decoded texts, so escapes and
// re-serialised numbers count as the same text), unless the body sent that text elsewhere too,
// in a key or another value. A body the decoders read is stored readable or as a placeholder; a
// body they cannot read but which names a secret key word is never stored as sent.
//
// The answers: a JSON body is decoded into the sign-in and password records as their handlers
// do, with each secret value replaced by a marker of its own kind; neither the answer nor the
// answer as stored holds a marker.
#include <vector>

#include "app/middleware/redact.hpp"
#include "app/module/users/request.hpp"
#include "base/text.hpp"
#include "support/fuzz.hpp"
#include "utils/validator/validator.hpp"
#include "web/forms.hpp"

namespace {

namespace json = boost::json;

// What a decoder finds in a body: the values under secret keys, and every other text (keys and
// values, numbers as JSON text).
struct Reading {
  std::vector<std::pair<std::string, std::string>> secrets;
  std::vector<std::string> others;
};

std::string AsText(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : json::serialize(v); }

void ReadJson(const json::value& v, Reading& out) {
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      out.others.emplace_back(kv.key());
      if (middleware::IsSecretKey(kv.key()))
        out.secrets.emplace_back(kv.key(), AsText(kv.value()));
      else
        ReadJson(kv.value(), out);
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& e : *a) ReadJson(e, out);
  } else {
    out.others.push_back(AsText(v));
  }
}

void ReadPairs(const std::vector<std::pair<std::string, std::string>>& pairs, Reading& out) {
  for (const auto& [k, v] : pairs) {
    out.others.push_back(k);
    if (middleware::IsSecretKey(k))
      out.secrets.emplace_back(k, v);
    else
      out.others.push_back(v);
  }
}

// The body as a handler reads it; nullopt when it does not parse.
std::optional<Reading> Read(std::string_view body, std::string_view content_type) {
  Reading out;
  const std::string type = web::MediaType(content_type);
  try {
    if (type == "application/x-www-form-urlencoded") {
      ReadPairs(web::ParseUrlEncoded(body), out);
    } else if (type == "multipart/form-data") {
      auto form = web::ParseMultipart(body, content_type);
      ReadPairs(form.values, out);
      for (const auto& f : form.files) {
        out.others.push_back(f.field);
        out.others.push_back(f.filename);
        out.others.push_back(f.content);
      }
    } else {
      ReadJson(validator::detail::ParseJson(body), out);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

bool InAny(const std::vector<std::string>& texts, std::string_view what) {
  for (const auto& t : texts)
    if (t.find(what) != std::string::npos) return true;
  return false;
}

bool IsPlaceholder(std::string_view stored) { return stored.starts_with("[un") && stored.ends_with(" bytes]"); }

bool NamesSecretWord(std::string_view body) {
  const std::string lower = service::AsciiLower(body);
  for (std::string_view word : {"password", "token", "otpcode", "coderequest"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

void StoredBody(std::string_view content_type, std::string_view body) {
  const std::string stored = middleware::Redact(body, content_type);
  const auto before = Read(body, content_type);
  if (!before) {
    if (NamesSecretWord(body)) FUZZ_CHECK(stored != body, body);
    return;
  }
  const auto after = Read(stored, content_type);
  FUZZ_CHECK(after || IsPlaceholder(stored), stored);
  if (!after) return;
  for (const auto& [key, value] : after->secrets) FUZZ_CHECK(value.empty() || value == "\"\"", key + " kept " + value);
  std::vector<std::string> after_texts = after->others;
  for (const auto& [key, value] : after->secrets) after_texts.push_back(value);
  for (const auto& [key, value] : before->secrets) {
    if (value.size() < 4 || value == "null" || value == "true" || value == "false") continue;
    if (InAny(before->others, value)) continue;  // the body sent it elsewhere too
    FUZZ_CHECK(!InAny(after_texts, value), key + " leaked " + value);
  }
}

// Markers that stand for secrets of each kind of JSON value.
constexpr std::string_view kTextMarker = "S3cret-Marker-q7Zx";
constexpr int64_t kNumberMarker = 918273645501;
// The digits both the whole marker and its fractional form (9.182736455015E11) show.
constexpr std::string_view kNumberText = "18273645501";

void Mark(json::value& v, bool secret) {
  if (auto* o = v.if_object()) {
    for (auto& kv : *o) Mark(kv.value(), secret || middleware::IsSecretKey(kv.key()));
  } else if (auto* a = v.if_array()) {
    for (auto& e : *a) Mark(e, secret);
  } else if (secret && v.is_string()) {
    v = kTextMarker;
  } else if (secret && v.is_number()) {
    v = v.is_double() ? json::value(double(kNumberMarker) + 0.5) : json::value(kNumberMarker);
  }
}

bool HoldsMarker(std::string_view text) {
  return text.find(kTextMarker) != std::string_view::npos || text.find(kNumberText) != std::string_view::npos;
}

template <class R>
void Answer(const std::string& body) {
  web::Ctx::Init init{.method = "POST", .raw_url = "/", .path = "/", .body = body};
  init.headers.Add("Content-Type", "application/json");
  web::Ctx ctx(fuzz::TheApp(), std::move(init));
  R record;
  try {
    validator::ParseAndValidate(ctx, record);
    return;
  } catch (...) {
    fuzz::TheApp().HandleError(ctx, std::current_exception());
  }
  const std::string& answer = ctx.ResponseBody();
  FUZZ_CHECK(!HoldsMarker(answer), body + "\n" + answer);
  FUZZ_CHECK(!HoldsMarker(middleware::Redact(answer, "application/json")), body + "\n" + answer);
}

void Answers(std::string_view content_type, std::string_view body) {
  if (web::MediaType(content_type) != "application/json") return;
  json::value value;
  try {
    value = validator::detail::ParseJson(body);
  } catch (const std::exception&) {
    return;  // no secret to mark
  }
  if (HoldsMarker(json::serialize(value))) return;  // the body holds a marker of its own
  Mark(value, false);
  const std::string marked = json::serialize(value);
  Answer<users::UserLogin>(marked);
  Answer<users::UserResetPassword>(marked);
  Answer<users::UserSavePassword>(marked);
  Answer<users::UserOtpValidation>(marked);
  Answer<users::UsersCreateRequest>(marked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    fuzz::TheApp().SetReferenceCheck([](const auto&, const auto&, const auto&) {});
    return true;
  }();
  (void)installed;
  auto [content_type, body] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  StoredBody(content_type, body);
  Answers(content_type, body);
  return 0;
}

// The identity server's answers as the service reads them (the input is a token endpoint's
// body, 0x00, a key set's body). A token answer is taken exactly when it is a JSON object with an
// access token; its texts are the ones sent and its lifetimes whole seconds in 64 bits (the
// number sent, cut to a whole one, or held at the end of the range), worked out here from the
// parsed number; a refused one fails with the fixed text only. A key set is taken exactly when it
// is an object with a key list; a token then verifies only when the set holds the key that signed
// it, and always when the set holds that key alone under its id.
#include <cmath>
#include <limits>

#include "auth/paseto.hpp"
#include "auth/token.hpp"
#include "clients/identity_answers.hpp"
#include "support/fuzz.hpp"

namespace {

namespace json = boost::json;

constexpr std::string_view kN =
    "reQHTUfKGAtgiGbznQsiwTX_kzBQtYUvBopFYKCa3A-nkXozCkctLRSEPftfnhljR3UvVVNXPFF6V4LMcFagPOfAEf9dAXyTXu6vQjzybMU-"
    "MK68yoeKxODtMHAS-9KJnsgzcpnYIthcZXtRyN_UlP_FC_jKz-BfZLM5YkvXYWUuKLQZQpJI-VqmDVhbtjBPZ8YT05V1gSSMsB6SYDAOD6qGj6aB5"
    "piAiORZ4uxqbhupauJ3yXe_sBhxqkVxeSb1CoYRl3XaVUjugETc3ZQAzBWNX-ZBruKk_IozCNp8rKkAV2pP7cjk4AjX0L8GRJP92mrTm_-"
    "AIyHjk2PPkRKx_w";
constexpr std::string_view kE = "AQAB";
// A token that key signed (its private half was not kept), valid until 2100.
constexpr std::string_view kToken =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6ImZ1enota2V5IiwidHlwIjoiSldUIn0.eyJzdWIiOiIzZjFjMmI2ZS03YTBkLTRkNGUtOWMx"
    "Yi0yYTZmMGU5ZDhjN2IiLCJleHAiOjQxMDI0NDQ4MDAsImlhdCI6MTcwMDAwMDAwMCwicHJlZmVycmVkX3VzZXJuYW1lIjoiZWRp"
    "dG9yIiwicmVhbG1fYWNjZXNzIjp7InJvbGVzIjpbInN0YWZmIl19fQ.RUow0zcLulhI7oQ05LeNct4saOpzo8d85m9heGJYLaAo0"
    "vxRiGcJv_NuJeVnoWsbDByD8haU1UpWfPyDGT-t6V6qrVXbWJnG1rLT2-sWbSuBiL9O097-K7kdp3vErn3AZEc4xg67fV0oEoeG9"
    "C7WfO5kXv1wMAk0E13SibK24a7kSmL-yh1Sf5mYtcdQXQ5DDaT-_MobLm8XwcHGEkK7EEZA2sC9d1LNLXqfjzjlySrvBVe2IHtDb"
    "esYGjpJJqcz6yOawxa854kDzSBqY5AvnK4wjw0ctvfJDEta3xci8tUEMGcsGshPyWyQcTxZsdZEzt2KBr8s-FxcglLsVwuVzA";

json::object SigningKey() {
  return {{"kid", "fuzz-key"}, {"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"n", kN}, {"e", kE}};
}

std::optional<json::value> Parse(std::string_view text) {
  boost::system::error_code ec;
  auto value = json::parse(text, ec);
  if (ec) return std::nullopt;
  return value;
}

std::string Text(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The whole seconds a number stands for, held within 64 bits.
int64_t Seconds(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v || !v->is_number()) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return std::min<uint64_t>(v->get_uint64(), std::numeric_limits<int64_t>::max());
  const double d = v->get_double();
  if (std::isnan(d)) return 0;  // the parser reads 0e600 as 0 times infinity
  const long double whole = std::trunc(static_cast<long double>(d));
  if (whole >= 9223372036854775807.0L) return std::numeric_limits<int64_t>::max();
  if (whole <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(whole);
}

void TokenAnswer(std::string_view body) {
  const auto parsed = Parse(body);
  const auto* obj = parsed ? parsed->if_object() : nullptr;
  const bool acceptable = obj && !Text(*obj, "access_token").empty();
  clients::TokenResponse token;
  try {
    token = clients::ReadTokenAnswer(200, std::string(body));
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!acceptable, body);
    FUZZ_CHECK(std::string_view(e.what()) == "Invalid User Credentials", e.what());
    return;
  }
  FUZZ_CHECK(acceptable, body);
  FUZZ_CHECK(token.access_token == Text(*obj, "access_token") && token.id_token == Text(*obj, "id_token") &&
                 token.refresh_token == Text(*obj, "refresh_token") && token.scope == Text(*obj, "scope") &&
                 token.token_type == Text(*obj, "token_type") && token.session_state == Text(*obj, "session_state"),
             body);
  FUZZ_CHECK(token.expires_in == Seconds(*obj, "expires_in"), body);
  FUZZ_CHECK(token.refresh_expires_in == Seconds(*obj, "refresh_expires_in"), body);
  FUZZ_CHECK(token.not_before_policy == Seconds(*obj, "not-before-policy"), body);
  // The answer passed on to the client is JSON that reads back as the same values.
  const auto again = Parse(json::serialize(token.ToJson()));
  FUZZ_CHECK(again && again->as_object().at("expires_in").as_int64() == token.expires_in, body);
}

// Base64url bytes without leading zero bytes (the same number), or nothing.
std::optional<std::string> Magnitude(const json::object& jwk, std::string_view key) {
  const auto* v = jwk.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto bytes = auth::Base64UrlDecode(v->get_string());
  if (!bytes) return std::nullopt;
  bytes->erase(0, std::min(bytes->find_first_not_of('\0'), bytes->size()));
  return bytes;
}

void KeySetAnswer(std::string_view body) {
  const auto parsed = Parse(body);
  const auto* obj = parsed ? parsed->if_object() : nullptr;
  const auto* keys = obj ? obj->if_contains("keys") : nullptr;
  const bool acceptable = keys && keys->is_array();
  json::object set;
  try {
    set = clients::ReadKeySetAnswer(200, std::string(body));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(!acceptable, body);
    return;
  }
  FUZZ_CHECK(acceptable, body);
  // Compared as text: a number such as 0e600 reads as NaN, which equals nothing, itself included.
  FUZZ_CHECK(json::serialize(set) == json::serialize(*parsed), body);

  const json::object signing = SigningKey();
  const auto signing_n = Magnitude(signing, "n"), signing_e = Magnitude(signing, "e");
  size_t under_kid = 0;
  bool holds_signer = false, alone = false;
  for (const auto& entry : keys->get_array()) {
    const auto* jwk = entry.if_object();
    if (!jwk || Text(*jwk, "kid") != "fuzz-key" || !jwk->at("kid").is_string()) continue;
    ++under_kid;
    alone = *jwk == signing;
    if (Text(*jwk, "kty") == "RSA" && Text(*jwk, "alg") == "RS256" && Magnitude(*jwk, "n") == signing_n &&
        Magnitude(*jwk, "e") == signing_e)
      holds_signer = true;
  }
  const auth::TokenVerifier verifier([&set] { return set; }, std::chrono::seconds(0), std::chrono::milliseconds(100));
  bool verified = false;
  try {
    verified = verifier.Verify(kToken).has_value();
  } catch (const auth::KeysUnavailable&) {
  }
  if (verified) FUZZ_CHECK(holds_signer, body);
  if (under_kid == 1 && alone) FUZZ_CHECK(verified, body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [token, keys] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  TokenAnswer(token);
  KeySetAnswer(keys);
  return 0;
}

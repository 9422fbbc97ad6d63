// Bearer tokens: the verifier with a fixed key set (the corpus holds a token that key signed).
// A token verifies only as sent by the key's holder: anything else names nobody, and nothing
// throws for a token however it is made. Also the unchecked claims reader for the identity
// server's own answers.
#include <chrono>

#include "auth/paseto.hpp"
#include "auth/token.hpp"
#include "support/fuzz.hpp"

namespace {

// The public half of a 2048-bit RSA key made for the corpus; its private half was not kept.
boost::json::object KeySet() {
  return boost::json::object{
      {"keys",
       boost::json::array{boost::json::object{
           {"kid", "fuzz-key"},
           {"kty", "RSA"},
           {"use", "sig"},
           {"alg", "RS256"},
           {"n",
            "reQHTUfKGAtgiGbznQsiwTX_kzBQtYUvBopFYKCa3A-"
            "nkXozCkctLRSEPftfnhljR3UvVVNXPFF6V4LMcFagPOfAEf9dAXyTXu6vQjzybMU-"
            "MK68yoeKxODtMHAS-9KJnsgzcpnYIthcZXtRyN_UlP_FC_jKz-BfZLM5YkvXYWUuKLQZQpJI-"
            "VqmDVhbtjBPZ8YT05V1gSSMsB6SYDAOD6qGj6aB5"
            "piAiORZ4uxqbhupauJ3yXe_sBhxqkVxeSb1CoYRl3XaVUjugETc3ZQAzBWNX-ZBruKk_IozCNp8rKkAV2pP7cjk4AjX0L8GRJP92mrTm_-"
            "AIyHjk2PPkRKx_w"},
           {"e", "AQAB"}}}}};
}

// The token's three parts; the claims come from the middle one.
boost::json::value PayloadOf(std::string_view token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  auto bytes = auth::Base64UrlDecode(token.substr(first + 1, second - first - 1));
  FUZZ_CHECK(bytes.has_value(), token);
  return boost::json::parse(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auth::TokenVerifier verifier([] { return KeySet(); });
  const std::string_view token = fuzz::Bytes(data, size);
  if (auto claims = verifier.Verify(token)) {
    // Only a signed, unexpired token passes, and its claims are the ones it carries.
    FUZZ_CHECK(std::count(token.begin(), token.end(), '.') == 2, token);
    FUZZ_CHECK(PayloadOf(token) == boost::json::value(*claims), token);
    const auto* exp = claims->if_contains("exp");
    FUZZ_CHECK(exp && exp->is_number(), token);
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    FUZZ_CHECK(exp->to_number<double>() > now, token);
  }
  const std::string header = "Bearer " + std::string(token);
  if (auto subject = verifier.Subject(header)) FUZZ_CHECK(!subject->empty(), header);
  try {
    (void)auth::ParseJWTToken(token);
  } catch (const std::runtime_error&) {
  }
  return 0;
}

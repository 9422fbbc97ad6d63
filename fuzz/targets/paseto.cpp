// Local tokens (PASETO v4.local) and their base64url: a token that was not sealed under the
// key is refused with std::runtime_error, sealing then opening gives back message and footer,
// and base64url reads only its canonical form.
#include "auth/paseto.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The published test vectors' key, so that the corpus can hold their tokens.
  static const auto key = *auth::ParseLocalTokenKey("707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f");
  const std::string_view in = fuzz::Bytes(data, size);
  std::string footer;
  try {
    (void)auth::PasetoV4Decrypt(key, in, {}, &footer);
  } catch (const std::runtime_error&) {
  }

  auto [message, second] = fuzz::SplitTwo(in);
  auto [footer_sent, implicit] = fuzz::SplitTwo(second);
  const std::string token = auth::PasetoV4Encrypt(key, message, footer_sent, implicit);
  std::string footer_read;
  FUZZ_CHECK(auth::PasetoV4Decrypt(key, token, implicit, &footer_read) == message, token);
  FUZZ_CHECK(footer_read == footer_sent, token);

  FUZZ_CHECK(auth::Base64UrlDecode(auth::Base64UrlEncode(in)) == std::string(in), in);
  if (auto bytes = auth::Base64UrlDecode(in)) FUZZ_CHECK(auth::Base64UrlEncode(*bytes) == in, in);
  if (auto parsed = auth::ParseLocalTokenKey(in)) FUZZ_CHECK(in.size() == 64, in);
  return 0;
}

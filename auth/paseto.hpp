#pragma once
// Local tokens: PASETO version 4, purpose "local" (XChaCha20 encryption, keyed BLAKE2b tag), sealed
// under a key only this service holds. Also the claims reader for JWTs that come straight from
// the identity server's token endpoint, and the base64url coding both formats use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace auth {

using LocalTokenKey = std::array<uint8_t, 32>;
using LocalTokenNonce = std::array<uint8_t, 32>;

// Unpadded base64url (RFC 4648 section 5).
std::string Base64UrlEncode(std::string_view bytes);
// Accepts only the canonical unpadded form: no padding, no characters outside the alphabet, and
// the unused low bits of the last character zero, so that no two texts decode to the same bytes.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Exactly 64 hexadecimal digits (either case) as the 32-byte key; anything else, the empty text
// included, gives nothing, so that a missing or mistyped setting never becomes a usable key.
std::optional<LocalTokenKey> ParseLocalTokenKey(std::string_view hex);

// Seals `message` as "v4.local.<payload>[.<footer>]" with a fresh random nonce. The footer is
// sent in the clear but authenticated; the implicit assertion is authenticated and never sent.
std::string PasetoV4Encrypt(const LocalTokenKey& key, std::string_view message, std::string_view footer = {},
                            std::string_view implicit = {});
// The same with a caller-chosen nonce: only for reproducing published vectors. A nonce must never
// be used twice under one key.
std::string PasetoV4Encrypt(const LocalTokenKey& key, const LocalTokenNonce& nonce, std::string_view message,
                            std::string_view footer = {}, std::string_view implicit = {});

// Opens a token sealed by PasetoV4Encrypt and returns its message; the authenticated footer goes
// to `footer` when given. Throws std::runtime_error when the token is not a v4.local token, is
// not canonical base64url, is too short, or does not authenticate under the key and implicit
// assertion. The tag is checked before anything is decrypted.
std::string PasetoV4Decrypt(const LocalTokenKey& key, std::string_view token, std::string_view implicit = {},
                            std::string* footer = nullptr);

// The claims of a compact JWT, read WITHOUT checking its signature: only for tokens received
// directly from the identity server. Throws std::runtime_error with "Invalid JWT token",
// "Failed to decode payload: ..." or "Failed to parse payload JSON: ...".
boost::json::object ParseJWTToken(std::string_view token);

}  // namespace auth

/*
 * Seals and opens v4.local tokens, codes base64url, and reads JWT claims without judging the
 * signature. Sealing derives per-token keys from the long-term key and a nonce, encrypts the
 * message, then tags header, nonce, ciphertext, footer and implicit assertion together. Opening
 * splits the payload at fixed offsets, derives the same keys from the nonce it carries, and
 * compares the tag before decrypting. Sealing and opening must therefore agree on the byte layout,
 * the derivation labels and the order of the tagged pieces.
 */
#include "auth/paseto.hpp"

#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <boost/json/parse.hpp>

namespace auth {

namespace {

constexpr std::string_view kHeader = "v4.local.";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t kNonceSize = 32;
constexpr size_t kTagSize = 32;

void InitSodium() {
  // The static runs sodium_init once, even with concurrent first callers. It returns 1 when the
  // library was already initialised, hence the test for >= 0. A failure is remembered, so later
  // calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

template <size_t N>
std::string_view Text(const std::array<uint8_t, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

int Base64UrlValue(char c) {
  // A character's position in the alphabet is its 6-bit value: 'A' is 0, '_' is 63. The padding
  // sign '=' is not in it and gives -1.
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes canonical unpadded base64url; on failure `bad_at` is the index of the first character
// that makes the text invalid (the last one when the text ends wrongly).
std::optional<std::string> DecodeBase64Url(std::string_view in, size_t& bad_at) {
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    int v = Base64UrlValue(in[i]);
    if (v < 0) {
      bad_at = i;
      return std::nullopt;
    }
    // For "TWE" the values are 19, 22 and 4. After 'W' acc is 1238 with 12 bits: the top 8 give 77
    // ('M') and 6 stays. After 'E' acc is 388 with 10 bits: 97 ('a') comes out and 0 stays. "TWF"
    // would leave 1 and be refused.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      // Dropping the bits already written bounds acc, and leaves just the unused low bits for the
      // check after the loop.
      acc &= (1u << bits) - 1;
    }
  }
  // A lone character in the last group carries no whole byte; set leftover bits mean another
  // text decodes to the same bytes.
  if (in.size() % 4 == 1 || acc != 0) {
    // Empty input never gets here, its size and acc both being 0, so the subtraction cannot wrap.
    // It decodes to an empty string.
    bad_at = in.size() - 1;
    return std::nullopt;
  }
  return out;
}

// Pre-authentication encoding: the count, then each piece preceded by its length, all as 64-bit
// little-endian numbers with the top bit clear, so that no two lists of pieces encode alike.
std::string Pae(std::initializer_list<std::string_view> pieces) {
  std::string out;
  auto append_le64 = [&out](uint64_t n) {
    n &= 0x7FFF'FFFF'FFFF'FFFFull;
    // Lowest byte first: 5 becomes the byte 5 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i, n >>= 8) out.push_back(static_cast<char>(n & 0xFF));
  };
  append_le64(pieces.size());
  for (auto piece : pieces) {
    // The length fixes where a piece ends; without it "ab","c" and "a","bc" would encode alike and
    // could swap places under one tag.
    append_le64(piece.size());
    out.append(piece);
  }
  return out;
}

template <size_t N>
void KeyedHash(std::array<uint8_t, N>& out, std::string_view message, std::string_view key) {
  // N selects the BLAKE2b output length, which itself enters the hash: a 32-byte result is not the
  // start of a 56-byte one.
  crypto_generichash(out.data(), out.size(), Bytes(message), message.size(), Bytes(key), key.size());
}

// The per-token keys; wiped when they go out of scope.
struct TokenKeys {
  std::array<uint8_t, 32> encryption;
  std::array<uint8_t, 24> stream_nonce;
  std::array<uint8_t, 32> authentication;

  TokenKeys(const LocalTokenKey& key, std::string_view nonce) {
    // One 56-byte hash supplies two values: bytes 0 to 31 are the encryption key, bytes 32 to 55
    // the stream nonce. The different label below keeps the authentication key independent of
    // them. The buffer holds key material, so it is wiped as soon as it is split.
    std::array<uint8_t, 56> tmp;
    KeyedHash(tmp, std::string("paseto-encryption-key").append(nonce), Text(key));
    std::copy_n(tmp.begin(), encryption.size(), encryption.begin());
    std::copy_n(tmp.begin() + encryption.size(), stream_nonce.size(), stream_nonce.begin());
    sodium_memzero(tmp.data(), tmp.size());
    KeyedHash(authentication, std::string("paseto-auth-key-for-aead").append(nonce), Text(key));
  }
  // A copy would put the keys in a second place.
  TokenKeys(const TokenKeys&) = delete;
  TokenKeys& operator=(const TokenKeys&) = delete;
  ~TokenKeys() {
    sodium_memzero(encryption.data(), encryption.size());
    sodium_memzero(stream_nonce.data(), stream_nonce.size());
    sodium_memzero(authentication.data(), authentication.size());
  }

  std::array<uint8_t, kTagSize> Tag(std::string_view nonce, std::string_view ciphertext, std::string_view footer,
                                    std::string_view implicit) const {
    std::array<uint8_t, kTagSize> tag;
    // The tag covers the ciphertext, not the message, which is what lets PasetoV4Decrypt check it
    // first. The order of the pieces is part of the format; changing it invalidates tokens already
    // issued.
    KeyedHash(tag, Pae({kHeader, nonce, ciphertext, footer, implicit}), Text(authentication));
    return tag;
  }

  // XChaCha20 is its own inverse: the same call encrypts and decrypts.
  std::string Xor(std::string_view in) const {
    std::string out(in.size(), '\0');
    crypto_stream_xchacha20_xor(reinterpret_cast<unsigned char*>(out.data()), Bytes(in), in.size(), stream_nonce.data(),
                                encryption.data());
    return out;
  }
};

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bits shifted out at the top were already written, so acc needs no masking here.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Pads the last bits with zeros, as the decoder demands. "M" (77) gives 'T' from its top six
  // bits; the remaining 01 becomes 010000, 16, so the text is "TQ".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  size_t bad_at = 0;
  return DecodeBase64Url(text, bad_at);
}

std::optional<LocalTokenKey> ParseLocalTokenKey(std::string_view hex) {
  InitSodium();
  LocalTokenKey key{};
  size_t length = 0;
  // Without an end pointer sodium_hex2bin fails on any character that is not a hex digit.
  if (hex.size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
      length != key.size()) {
    return std::nullopt;
  }
  return key;
}

std::string PasetoV4Encrypt(const LocalTokenKey& key, std::string_view message, std::string_view footer,
                            std::string_view implicit) {
  InitSodium();
  LocalTokenNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return PasetoV4Encrypt(key, nonce, message, footer, implicit);
}

// Key and nonce have the same array type, so swapped arguments would still compile.
std::string PasetoV4Encrypt(const LocalTokenKey& key, const LocalTokenNonce& nonce, std::string_view message,
                            std::string_view footer, std::string_view implicit) {
  InitSodium();
  const TokenKeys keys(key, Text(nonce));
  std::string ciphertext = keys.Xor(message);
  auto tag = keys.Tag(Text(nonce), ciphertext, footer, implicit);
  std::string token(kHeader);
  // The payload is nonce, ciphertext, tag: a 10-byte message makes 32 + 10 + 32 = 74 bytes, or 99
  // characters.
  token += Base64UrlEncode(std::string(Text(nonce)).append(ciphertext).append(Text(tag)));
  if (!footer.empty()) token.append(".").append(Base64UrlEncode(footer));
  return token;
}

std::string PasetoV4Decrypt(const LocalTokenKey& key, std::string_view token, std::string_view implicit,
                            std::string* footer) {
  InitSodium();
  if (!token.starts_with(kHeader)) throw std::runtime_error("token is not a v4.local token");
  token.remove_prefix(kHeader.size());

  // Without a dot substr takes the whole rest and the footer decodes to an empty string. A second
  // dot lands in the footer segment, where decoding refuses it.
  auto dot = token.find('.');
  bool has_footer = dot != std::string_view::npos;
  auto payload = Base64UrlDecode(token.substr(0, dot));
  auto footer_text = Base64UrlDecode(has_footer ? token.substr(dot + 1) : std::string_view{});
  // The sealer leaves out an empty footer, so an empty footer segment is not a canonical token.
  if (!payload || !footer_text || (has_footer && footer_text->empty())) {
    throw std::runtime_error("token is not valid base64url");
  }
  // Keeps the offsets below from wrapping. Exactly 64 bytes is allowed and means an empty message.
  if (payload->size() < kNonceSize + kTagSize) throw std::runtime_error("token is too short");

  std::string_view body = *payload;
  auto nonce = body.substr(0, kNonceSize);
  auto ciphertext = body.substr(kNonceSize, body.size() - kNonceSize - kTagSize);
  auto tag = body.substr(body.size() - kTagSize);

  const TokenKeys keys(key, nonce);
  auto expected = keys.Tag(nonce, ciphertext, *footer_text, implicit);
  // sodium_memcmp takes the same time wherever the first difference lies, so timing does not
  // reveal how much of a tag matched.
  if (sodium_memcmp(expected.data(), Bytes(tag), kTagSize) != 0)
    throw std::runtime_error("token authentication failed");

  // Written after authentication, so a refused token leaves the caller's string untouched.
  if (footer) *footer = std::move(*footer_text);
  return keys.Xor(ciphertext);
}

boost::json::object ParseJWTToken(std::string_view token) {
  // Exactly two dots, so both searches below succeed.
  if (std::count(token.begin(), token.end(), '.') != 2) throw std::runtime_error("Invalid JWT token");
  auto first = token.find('.');
  auto second = token.find('.', first + 1);

  size_t bad_at = 0;
  auto payload = DecodeBase64Url(token.substr(first + 1, second - first - 1), bad_at);
  if (!payload) {
    // The index counts from the start of the payload segment, not of the token.
    throw std::runtime_error("Failed to decode payload: illegal base64url data at input byte " +
                             std::to_string(bad_at));
  }
  boost::system::error_code ec;
  auto claims = boost::json::parse(*payload, ec);
  if (ec) throw std::runtime_error("Failed to parse payload JSON: " + ec.message());
  if (!claims.is_object()) throw std::runtime_error("Failed to parse payload JSON: the payload is not a JSON object");
  return std::move(claims.get_object());
}

}  // namespace auth

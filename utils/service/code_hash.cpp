/*
 * Turns a code into a salted string for storage and later checks a presented code against it.
 * HashCode draws a salt and stores it beside the digest; CodeMatches takes that string apart,
 * repeats the digest with the stored salt and compares. Both go through Digest, so a change to it
 * or to the array sizes makes strings already stored stop matching.
 */
#include "utils/service/code_hash.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace service {
namespace {

constexpr std::string_view kScheme = "b2$";

std::array<unsigned char, 32> Digest(const unsigned char* salt, size_t salt_len, std::string_view code) {
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(code.data()), code.size(), salt,
                     salt_len);
  return out;
}

}  // namespace

std::string HashCode(std::string_view code) {
  if (sodium_init() < 0) throw std::runtime_error("random source failed");
  std::array<unsigned char, 16> salt{};
  randombytes_buf(salt.data(), salt.size());
  auto digest = Digest(salt.data(), salt.size(), code);
  // sodium_bin2hex also writes a closing NUL, hence the extra byte: 16 salt bytes need 33
  // characters, and pop_back leaves the 32 digits.
  std::string salt_hex(salt.size() * 2 + 1, '\0'), digest_hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(salt_hex.data(), salt_hex.size(), salt.data(), salt.size());
  sodium_bin2hex(digest_hex.data(), digest_hex.size(), digest.data(), digest.size());
  salt_hex.pop_back();
  digest_hex.pop_back();
  return std::string(kScheme) + salt_hex + "$" + digest_hex;
}

bool CodeMatches(std::string_view stored, std::string_view code) {
  if (stored.substr(0, kScheme.size()) != kScheme) return false;
  stored.remove_prefix(kScheme.size());
  auto sep = stored.find('$');
  if (sep == std::string_view::npos) return false;
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> expected{};
  size_t salt_len = 0, expected_len = 0;
  auto salt_hex = stored.substr(0, sep), digest_hex = stored.substr(sep + 1);
  // Without an end pointer, sodium_hex2bin fails on leftover characters; the length checks refuse
  // short values, such as 30 digits giving 15 bytes.
  if (sodium_hex2bin(salt.data(), salt.size(), salt_hex.data(), salt_hex.size(), nullptr, &salt_len, nullptr) != 0 ||
      salt_len != salt.size() ||
      sodium_hex2bin(expected.data(), expected.size(), digest_hex.data(), digest_hex.size(), nullptr, &expected_len,
                     nullptr) != 0 ||
      expected_len != expected.size())
    return false;
  auto actual = Digest(salt.data(), salt.size(), code);
  return sodium_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

}  // namespace service

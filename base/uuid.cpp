/*
 * Reads and creates UUIDs as text, with no state between calls. ParseUuid strips any wrapper,
 * reduces the rest to 32 digits and rebuilds the hyphenated form, so different spellings of one
 * UUID compare equal as strings. NewUuid formats 16 random bytes the same way.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <cctype>
#include <stdexcept>

namespace service {

// Version and variant bits are not checked.
std::optional<std::string> ParseUuid(std::string_view text) {
  if (text.size() == 45 && (text.substr(0, 9) == "urn:uuid:" || text.substr(0, 9) == "URN:UUID:"))
    text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  std::string hex;
  if (text.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects both a missing hyphen and one in the wrong place, so exactly 32 characters reach
      // hex.
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  return out;
}

std::string NewUuid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) throw std::runtime_error("random source failed");
    got += static_cast<size_t>(n);
  }
  // The top four bits become version 4 and, in byte 8, the top two become 10: 0xab turns into
  // 0x4b, 0xff into 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace service

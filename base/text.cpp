/*
 * Text helpers that work at two levels. MakeSlug, IsStorableText and StorableText decode UTF-8
 * through ICU and judge whole characters, while the others work byte by byte and leave the locale
 * out of it, except TrimSpace, which asks std::isspace. The case-insensitive functions share
 * LowerAscii, and GenerateNumericCode draws its bytes through FillRandom. No state is kept between
 * calls.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/random.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace service {
namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop advances
// by what arrived and retries on EINTR. Other errors throw, so a caller never goes on with a
// partly filled buffer.
void FillRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

// Combining marks and non-decimal numbers such as a superscript two are in neither class, so they
// are dropped.
bool KeptInSlug(UChar32 c) {
  return c == '-' || (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

}  // namespace

std::string MakeSlug(std::string_view text) {
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps slugs the same on every machine; a Turkish one, for example, would lower
  // "I" to a dotless i.
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString slug;
  // Steps by code point, not by UTF-16 unit, so letters outside the basic plane are classified
  // whole. Hyphens are not merged: "a & b" gives "a--b".
  for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
    UChar32 c = lower.char32At(i);
    if (c == ' ')
      slug.append(static_cast<UChar32>('-'));
    else if (KeptInSlug(c))
      slug.append(c);
  }
  std::string out;
  slug.toUTF8String(out);
  return out;
}

std::string GenerateNumericCode(int length) {
  std::string code;
  if (length <= 0) return code;
  code.reserve(static_cast<size_t>(length));
  unsigned char buf[32];
  while (code.size() < static_cast<size_t>(length)) {
    FillRandom(buf, sizeof buf);
    // Byte 137 gives "7" and 253 is skipped. The length test is repeated here because one buffer
    // usually holds more digits than are needed.
    for (unsigned char b : buf) {
      // 250 is the largest multiple of 10 a byte holds: taking bytes below it keeps digits uniform.
      if (b < 250 && code.size() < static_cast<size_t>(length)) code += static_cast<char>('0' + b % 10);
    }
  }
  return code;
}

// Each input character is handled once, so the ampersands written here are not escaped again. Text
// that is already escaped is: "&amp;" becomes "&amp;amp;".
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = LowerAscii(c);
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The casts are needed because std::isspace is undefined for negative values, which bytes above
// 0x7F have where char is signed.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Spellings are matched exactly: "tRUE" is nullopt, and so is "off", even for Form.
std::optional<bool> ParseBool(std::string_view text, BoolText reading) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(yes, text) != std::end(yes)) return true;
  if (std::ranges::find(no, text) != std::end(no)) return false;
  if (reading == BoolText::Form && text == "on") return true;
  if (reading == BoolText::Form && text.empty()) return false;
  return std::nullopt;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Given both end iterators, std::equal returns false for texts of different lengths instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  // Adding to i, rather than subtracting the sizes, avoids unsigned wrap-around when word is the
  // longer one. An empty word is found in any text.
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string PercentEncode(std::string_view text, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15, the range of the hex table. The two
  // UTF-8 bytes of "é" become "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string BracketList(const std::vector<std::string>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) out += (i ? " " : "") + messages[i];
  return out + "]";
}

bool IsStorableText(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT moves i past what it read and sets c negative for an ill-formed sequence; a NUL
    // decodes to 0, so one test catches both.
    if (c <= 0) return false;
  }
  return true;
}

std::string StorableText(std::string_view text) {
  if (IsStorableText(text)) return std::string(text);
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n;) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c <= 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(std::size_t(start), std::size_t(i - start)));
  }
  return out;
}

}  // namespace service

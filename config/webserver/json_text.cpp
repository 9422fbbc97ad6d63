/*
 * Turns a Boost.JSON value into compact JSON text by walking it recursively and appending to a
 * single string. JsonText starts with an empty string and passes it to AppendJson, which switches
 * on the value's kind, calls itself for array items and object members, and leaves strings and
 * numbers to the helpers. Nothing is cleared on the way, so AppendJson adds to whatever its
 * caller's string already holds.
 */
#include "config/webserver/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace web {

namespace {

// The bytes a JSON string cannot hold as they are: controls, the quote and the backslash.
constexpr auto kEscaped = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

// Copies unescaped stretches in one append and stops only at bytes marked in kEscaped. Bytes from
// 0x80 up pass unchanged, so UTF-8 is neither checked nor altered.
void AppendString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the characters not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kEscaped[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Number>
void AppendNumber(Number n, std::string& out) {
  // The longest 64-bit integers take 20 characters, such as -9223372036854775808.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// JSON has no NaN or infinity, so those become null. to_chars writes the shortest digits that read
// back as the same double: 0.1 stays 0.1, 1e20 is written out in full, 1e21 becomes 1e+21.
void AppendDouble(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(d);
  const auto format = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21) ? std::chars_format::fixed
                                                                                   : std::chars_format::scientific;
  auto end = std::to_chars(buf, buf + sizeof buf, d, format).ptr;
  out.append(buf, end);
}

}  // namespace

void AppendJson(const boost::json::value& value, std::string& out) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: AppendNumber(value.get_int64(), out); break;
    case boost::json::kind::uint64: AppendNumber(value.get_uint64(), out); break;
    case boost::json::kind::double_: AppendDouble(value.get_double(), out); break;
    case boost::json::kind::string: AppendString(value.get_string(), out); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJson(item, out);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendString(key, out);
        out += ':';
        AppendJson(item, out);
      }
      out += '}';
      break;
    }
  }
}

std::string JsonText(const boost::json::value& value) {
  std::string out;
  out.reserve(1024);
  AppendJson(value, out);
  return out;
}

}  // namespace web

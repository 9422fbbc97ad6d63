/*
 * Turns C++ values into PostgreSQL parameter text and JSON, and decodes the server's text output
 * back into them. A value leaves through Text; a returned field comes in through View and is
 * decoded by Read, which overwrites whatever the target held. SQL NULL decodes to the type's zero
 * value, so telling NULL from zero takes the optional codec. Malformed numbers, times, JSON, bytes
 * and arrays throw, while boolean text that isn't recognized reads as false. The codecs share no
 * state.
 */
#include "app/database/value.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/json_text.hpp"

namespace db {

namespace {

// Borrows the result's buffer without copying, so the view must not outlive the result. A NULL
// field gives an empty view.
std::string_view View(const pqxx::field& f) { return {f.c_str(), f.size()}; }

template <class N>
N ParseNumber(const pqxx::field& f) {
  const auto text = View(f);
  N value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: from_chars stops at the first character it can't use and still reports
  // success, so "12abc" would read as 12. Overflow sets ec, so 3000000000 in an int32_t throws
  // instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("cannot read column \"" + std::string(f.name()) + "\" as a number: " + std::string(text));
  return value;
}

template <class N>
std::string NumberText(N value) {
  // The longest int64_t takes 20 characters and the longest shortest-form double 24, so 32 always
  // fits and ec needs no check.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

}  // namespace

Param Codec<int32_t>::Text(const int32_t& v) { return NumberText(v); }
bool Codec<int32_t>::IsZero(const int32_t& v) { return v == 0; }
void Codec<int32_t>::Read(const pqxx::field& f, int32_t& out) { out = f.is_null() ? 0 : ParseNumber<int32_t>(f); }
boost::json::value Codec<int32_t>::Json(const int32_t& v) { return v; }
void Codec<int32_t>::Append(const int32_t& v, std::string& out) { base::AppendJsonNumber(int64_t{v}, out); }

Param Codec<int64_t>::Text(const int64_t& v) { return NumberText(v); }
bool Codec<int64_t>::IsZero(const int64_t& v) { return v == 0; }
void Codec<int64_t>::Read(const pqxx::field& f, int64_t& out) { out = f.is_null() ? 0 : ParseNumber<int64_t>(f); }
boost::json::value Codec<int64_t>::Json(const int64_t& v) { return v; }
void Codec<int64_t>::Append(const int64_t& v, std::string& out) { base::AppendJsonNumber(v, out); }

// Shortest text that reads back to the same double.
Param Codec<double>::Text(const double& v) { return NumberText(v); }
// Negative zero compares equal to 0 and counts as zero; NaN does not.
bool Codec<double>::IsZero(const double& v) { return v == 0; }
void Codec<double>::Read(const pqxx::field& f, double& out) { out = f.is_null() ? 0 : ParseNumber<double>(f); }
boost::json::value Codec<double>::Json(const double& v) { return v; }
void Codec<double>::Append(const double& v, std::string& out) { base::AppendJsonNumber(v, out); }

Param Codec<bool>::Text(const bool& v) { return v ? "true" : "false"; }
bool Codec<bool>::IsZero(const bool& v) { return !v; }
void Codec<bool>::Read(const pqxx::field& f, bool& out) {
  const auto text = View(f);
  out = !f.is_null() && (text == "t" || text == "true");
}
boost::json::value Codec<bool>::Json(const bool& v) { return v; }
void Codec<bool>::Append(const bool& v, std::string& out) { out += v ? "true" : "false"; }

Param Codec<std::string>::Text(const std::string& v) { return v; }
bool Codec<std::string>::IsZero(const std::string& v) { return v.empty(); }
// No NULL check is needed: a NULL field's empty view already assigns the zero value.
void Codec<std::string>::Read(const pqxx::field& f, std::string& out) { out.assign(View(f)); }
boost::json::value Codec<std::string>::Json(const std::string& v) { return boost::json::string(v); }
void Codec<std::string>::Append(const std::string& v, std::string& out) { base::AppendJsonString(v, out); }

Param Codec<Time>::Text(const Time& v) { return FormatTime(v); }
// The zero value is the epoch, so a real 1970-01-01T00:00:00Z looks the same as an unset time.
bool Codec<Time>::IsZero(const Time& v) { return v == Time{}; }
// `timestamp` (without zone) columns come back without an offset; every connection runs in UTC,
// so their wall-clock text is UTC. A `date` column's day ("2024-02-29") is midnight UTC of it.
void Codec<Time>::Read(const pqxx::field& f, Time& out) {
  if (f.is_null()) return void(out = Time{});
  const auto text = View(f);
  // append, not `+`: GCC 12 warns falsely about a literal added to a temporary string here.
  if (text.size() == 10) return void(out = ParseTime(std::string(text).append("T00:00:00Z")));
  // The search starts at 19, the length of "2026-12-17 03:59:43", so the date's hyphens are not
  // taken for an offset sign. "2026-12-17 03:59:43.12+00" has its "+" at 22 and is parsed as it
  // stands; the bare 19 characters get a "Z" appended.
  const bool has_zone = text.size() > 19 && text.find_first_of("+-Zz", 19) != std::string_view::npos;
  out = has_zone ? ParseTime(text) : ParseTime(std::string(text) + "Z");
}
boost::json::value Codec<Time>::Json(const Time& v) { return boost::json::string(FormatTime(v)); }
void Codec<Time>::Append(const Time& v, std::string& out) { base::AppendJsonString(FormatTime(v), out); }

Param Codec<boost::json::value>::Text(const boost::json::value& v) { return boost::json::serialize(v); }
// Only JSON null is zero; an empty object or array is a value. Text writes JSON null as the text
// "null", not as SQL NULL, though Read turns both into a null value.
bool Codec<boost::json::value>::IsZero(const boost::json::value& v) { return v.is_null(); }
void Codec<boost::json::value>::Read(const pqxx::field& f, boost::json::value& out) {
  out = f.is_null() ? boost::json::value() : boost::json::parse(View(f));
}
boost::json::value Codec<boost::json::value>::Json(const boost::json::value& v) { return v; }
void Codec<boost::json::value>::Append(const boost::json::value& v, std::string& out) { base::AppendJson(v, out); }

Param Codec<Bytes>::Text(const Bytes& v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + v.data.size() * 2);
  // Unsigned, so that bytes from 0x80 up don't become negative indexes into kHex. Byte 0xAB gives
  // indexes 10 and 11, written "ab".
  for (unsigned char c : v.data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
bool Codec<Bytes>::IsZero(const Bytes& v) { return v.data.empty(); }
void Codec<Bytes>::Read(const pqxx::field& f, Bytes& out) {
  out.data.clear();
  if (f.is_null()) return;
  const auto text = View(f);
  // The prefix takes two characters and each byte two more, so valid text has even length. That
  // also keeps text[i + 1] in bounds in the loop below; "\x" alone is an empty value.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
    throw std::runtime_error("cannot read column \"" + std::string(f.name()) + "\" as bytes");
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("cannot read column \"" + std::string(f.name()) + "\" as bytes");
  };
  out.data.reserve((text.size() - 2) / 2);
  // The first digit is the high half: "4a" gives 4 << 4 | 10, which is 74. A bad digit throws
  // midway, leaving the bytes decoded so far in `out`.
  for (size_t i = 2; i < text.size(); i += 2) out.data += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
}
// Bytes are never part of an entity's JSON as such; base64 would be the choice if they were.
boost::json::value Codec<Bytes>::Json(const Bytes& v) { return boost::json::string_view(v.data); }
void Codec<Bytes>::Append(const Bytes& v, std::string& out) { base::AppendJson(Json(v), out); }

Param Codec<std::vector<int32_t>>::Text(const std::vector<int32_t>& v) {
  std::string out = "{";
  // Only the opening brace is there before the first element, so a size above 1 means a comma is
  // due: "{", "{1", "{1,2". An empty vector gives "{}".
  for (auto n : v) out += (out.size() > 1 ? "," : "") + NumberText(n);
  return out + "}";
}
bool Codec<std::vector<int32_t>>::IsZero(const std::vector<int32_t>& v) { return v.empty(); }
void Codec<std::vector<int32_t>>::Read(const pqxx::field& f, std::vector<int32_t>& out) {
  out.clear();
  if (f.is_null()) return;
  const auto text = View(f);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}')
    throw std::runtime_error("cannot read column \"" + std::string(f.name()) + "\" as an integer array");
  std::size_t at = 1;
  // Stops at the closing brace, so "{}" never enters the loop. In "{1,NULL,3}" the brace is at 9:
  // the items span 1 to 2, 3 to 7 (skipped) and 8 to 9, then `at` becomes 10. Dropping NULL moves
  // later elements forward, so positions may differ from the server's.
  while (at < text.size() - 1) {
    auto end = text.find(',', at);
    // The last item has no comma after it and ends at the brace.
    if (end == std::string_view::npos || end > text.size() - 1) end = text.size() - 1;
    const auto item = text.substr(at, end - at);
    if (item != "NULL") {
      int32_t n{};
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      // The whole item must be a number, so a nested array such as "{{1,2}}" throws at "{1".
      if (ec != std::errc() || p != item.data() + item.size())
        throw std::runtime_error("cannot read column \"" + std::string(f.name()) + "\" as an integer array");
      out.push_back(n);
    }
    at = end + 1;
  }
}
boost::json::value Codec<std::vector<int32_t>>::Json(const std::vector<int32_t>& v) {
  boost::json::array out;
  for (auto n : v) out.emplace_back(n);
  return out;
}
void Codec<std::vector<int32_t>>::Append(const std::vector<int32_t>& v, std::string& out) {
  base::AppendJson(Json(v), out);
}

}  // namespace db

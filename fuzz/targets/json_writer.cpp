// The JSON answer writer: whatever a value holds (text from any input, invalid UTF-8 included),
// the answer is valid UTF-8 and valid JSON, and a value of valid text reads back as written.
#include <algorithm>
#include <cmath>

#include "base/json_text.hpp"
#include "support/fuzz.hpp"

namespace {

namespace json = boost::json;

bool Utf8(std::string_view s) {
  std::string copy(s);
  std::replace(copy.begin(), copy.end(), '\0', ' ');  // NUL is written escaped and reads back
  return service::IsStorableText(copy);
}

// Holds what JSON can write back exactly: finite numbers, valid UTF-8 text.
bool Writable(const json::value& v) {
  if (v.is_double()) return std::isfinite(v.get_double());
  if (v.is_string()) return Utf8(v.get_string());
  if (auto* o = v.if_object()) {
    for (const auto& kv : *o)
      if (!Utf8(kv.key()) || !Writable(kv.value())) return false;
  } else if (auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (!Writable(e)) return false;
  }
  return true;
}

// Equal as JSON: numbers by value (the writer writes 100.0 as 100, which reads back as an integer).
bool Same(const json::value& a, const json::value& b) {
  const bool an = a.is_number(), bn = b.is_number();
  if (an || bn) {
    if (!an || !bn) return false;
    if (a.is_double() || b.is_double()) {
      // Up to the last bit: Boost.JSON 1.81's reader does not always round to the nearest double.
      const double x = a.to_number<double>(), y = b.to_number<double>();
      return x == y || std::fabs(x - y) <= std::fabs(x) * 1e-15;
    }
    return a == b;
  }
  if (a.kind() != b.kind()) return false;
  if (auto* o = a.if_object()) {
    const auto& p = b.get_object();
    if (o->size() != p.size()) return false;
    for (auto i = o->begin(), j = p.begin(); i != o->end(); ++i, ++j)
      if (i->key() != j->key() || !Same(i->value(), j->value())) return false;
    return true;
  }
  if (auto* x = a.if_array()) {
    const auto& y = b.get_array();
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i)
      if (!Same((*x)[i], y[i])) return false;
    return true;
  }
  return a == b;
}

void CheckWritten(const json::value& v) {
  const std::string text = base::JsonText(v);
  FUZZ_CHECK(service::IsStorableText(text), text);
  json::error_code ec;
  json::parse_options options;
  options.max_depth = 100000;
  auto back = json::parse(text, ec, {}, options);
  FUZZ_CHECK(!ec, text);
  if (Writable(v)) FUZZ_CHECK(Same(v, back), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::Bytes(data, size);
  // Raw bytes as a string and as a key, as an answer echoing decoded input holds them.
  CheckWritten(json::value(json::string(in)));
  CheckWritten(json::object{{in, in}, {"msg", json::array{in, 1.5, -0.0, nullptr}}});
  // Any JSON a request may carry, written back (duplicate keys kept as the parser keeps them).
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  json::error_code ec;
  auto value = json::parse(in, ec, {}, options);
  if (!ec) CheckWritten(value);
  return 0;
}

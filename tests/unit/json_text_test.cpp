#include "base/json_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace {

TEST(JsonText, NumbersReadAsWritten) {
  struct Case {
    boost::json::value value;
    const char* text;
  } cases[] = {
      {100.0, "100"},
      {0.0, "0"},
      {-0.5, "-0.5"},
      {100.0 / 3, "33.333333333333336"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {int64_t{-9007199254740993}, "-9007199254740993"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::JsonText(c.value), c.text);
}

TEST(JsonText, StringsAndStructuresReadBackUnchanged) {
  const auto doc = boost::json::parse(
      R"({"a":[1,true,null,"x\"y\\z"],"ctl":"\u0000\u0001\b\f\n\r\t\u001f","utf8":"çé 日本 😀","o":{},"e":[],)"
      R"("d":{"k":-2.5}})");
  const auto text = base::JsonText(doc);
  EXPECT_EQ(boost::json::parse(text), doc);
  EXPECT_NE(text.find(R"("\u0000\u0001\b\f\n\r\t\u001f")"), std::string::npos) << text;
  EXPECT_NE(text.find("çé 日本 😀"), std::string::npos) << text;                           // not escaped
  EXPECT_EQ(base::JsonText(boost::json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");  // key order kept
}

}  // namespace

namespace {
// Text that is not UTF-8 (e.g. a decoded path echoed in a message) still gives valid UTF-8.
TEST(JsonText, BytesOutsideWellFormedCharactersBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9", "\"caf\\ufffd\""},                             // a Latin-1 byte
      {"\xFF", "\"\\ufffd\""},                                   // never a UTF-8 byte
      {"\xC3\x28", "\"\\ufffd(\""},                              // lead byte without its continuation
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xE6\x97\xA5", "\"\xE6\x97\xA5\""},                      // well-formed stays as it is
      {"a\xF0\x9F\x98", "\"a\\ufffd\\ufffd\\ufffd\""},           // cut short at the end
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base::JsonText(boost::json::string(text)), want) << want;
}
}  // namespace

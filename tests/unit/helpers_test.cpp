#include "base/text.hpp"
#include "utils/service/params.hpp"

#include <array>

#include <gtest/gtest.h>

namespace {

TEST(MakeSlug, LowerCasesJoinsWithHyphensAndDropsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello World!", "hello-world"},
      {"two  blanks", "two--blanks"},
      {"tab\tjoins", "tabjoins"},
      {"line\nbreak", "linebreak"},
      {" edges ", "-edges-"},
      {"already-a-slug", "already-a-slug"},
      {"a_b.c/d?e=f", "abcdef"},
      {"Crème Brûlée 2024", "crème-brûlée-2024"},
      {"ÄÖÜ", "äöü"},
      {"١٢٣ ٤", "١٢٣-٤"},  // Arabic-Indic digits are decimal digits
      {"日本語 テキスト", "日本語-テキスト"},
      {"İstanbul", "istanbul"},       // full mapping gives i + U+0307; the combining dot is no letter
      {"e\xcc\x81t\xc3\xa9", "eté"},  // a decomposed accent is a mark and goes; a composed one stays
      {"x² Ⅻ", "x-"},                 // superscripts and letter-like numerals are not decimal digits
      {"Straße", "straße"},
      {"smile 😀", "smile-"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(service::MakeSlug(in), out);
  }
}

TEST(GenerateNumericCode, LengthAndDigits) {
  EXPECT_EQ(service::GenerateNumericCode(0), "");
  EXPECT_EQ(service::GenerateNumericCode(-3), "");
  for (int length : {1, 6, 8, 100}) {
    std::string code = service::GenerateNumericCode(length);
    ASSERT_EQ(code.size(), static_cast<size_t>(length));
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  }
}

// Every digit shows up, none dominates: catches a stuck or narrowed source, not a subtle bias.
TEST(GenerateNumericCode, DigitsSpreadOverZeroToNine) {
  std::array<int, 10> counts{};
  for (char c : service::GenerateNumericCode(20000)) ++counts[c - '0'];
  for (int d = 0; d < 10; ++d) {
    SCOPED_TRACE(d);
    EXPECT_GT(counts[d], 1600);  // expected 2000, standard deviation about 42
    EXPECT_LT(counts[d], 2400);
  }
}

}  // namespace

// Numbers read from query strings: one optional sign, digits only, within int64.
TEST(ParseInt, OneSignAndDigitsOnly) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"5x", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(service::ParseInt(text), want) << text;
}

// The one reading of true/false texts: query filters and flags take the strict spellings only;
// form values also take a ticked check box's "on" and an empty value.
TEST(ParseBool, StrictAndFormReadings) {
  using service::BoolText;
  const std::optional<bool> no_value;
  const struct {
    const char* text;
    std::optional<bool> strict, form;
  } cases[] = {
      {"1", true, true},
      {"t", true, true},
      {"T", true, true},
      {"TRUE", true, true},
      {"true", true, true},
      {"True", true, true},
      {"0", false, false},
      {"f", false, false},
      {"F", false, false},
      {"FALSE", false, false},
      {"false", false, false},
      {"False", false, false},
      {"on", no_value, true},
      {"", no_value, false},
      {"ON", no_value, no_value},
      {"off", no_value, no_value},
      {"yes", no_value, no_value},
      {"tRUE", no_value, no_value},
      {" true", no_value, no_value},
      {"2", no_value, no_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(service::ParseBool(c.text), c.strict);
    EXPECT_EQ(service::ParseBool(c.text, BoolText::Strict), c.strict);
    EXPECT_EQ(service::ParseBool(c.text, BoolText::Form), c.form);
  }
}

// Header names, media types, JSON keys and file extensions all go through these two: only the
// ASCII capitals fold; the neighbours of A-Z ('@', '[') and bytes of other scripts stay as they are.
TEST(AsciiCase, LowerAndCompareFoldOnlyAsciiCapitals) {
  const struct {
    std::string_view a, b;
    const char* lower_a;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-TYPE", "content-type", true},
      {"X-CSRF-Token", "x-csrf-token", "x-csrf-token", true},
      {"@[Z]", "`{z}", "@[z]", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", false},
      {"abc", "abcd", "abc", false},
      {"", "", "", true},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(service::EqualsNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(service::EqualsNoCase(c.b, c.a), c.equal);
    if (c.lower_a) {
      EXPECT_EQ(service::AsciiLower(c.a), c.lower_a);
    }
  }
  EXPECT_EQ(service::AsciiLower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

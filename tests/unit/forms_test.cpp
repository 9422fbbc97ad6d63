/*
 * Checks the form decoders: percent-escapes, urlencoded pairs, media types and multipart bodies.
 * The small decoders run through tables of input and expected output. The multipart tests share
 * one sample body and content type, and ExpectParsed holds what that body must parse to, both
 * whole and cut anywhere after its closing delimiter. Malformed multipart input has to end in an
 * HttpError with status 400, while a bad escape in urlencoded text is kept as written.
 */
#include "web/forms.hpp"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Decoding is all or nothing: one bad escape gives nullopt even after good text, as in "abc%".
// "%%41" fails at its first percent sign, because "%4" is not two hex digits; the decoder does not
// move on to the valid "%41".
TEST(PercentDecode, Escapes) {
  struct Case {
    const char* in;
    bool plus_is_space;
    // Empty input decodes to an empty string, so failure needs nullopt to be told apart from it.
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", false, ""},
      {"a%20b", false, "a b"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%e2%82%AC", false, "\xe2\x82\xac"},
      {"%2F%25", false, "/%"},
      {"%zz", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"abc%", false, std::nullopt},
      {"%%41", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(web::PercentDecode(c.in, c.plus_is_space), c.out);
  }
}

// Pairs keep their order and duplicates, hence a vector and not a map. The split is at the first
// '=', so "a==b" gives the value "=b", and it comes before decoding: "k%3Dv" stays one name,
// "k=v". Unlike PercentDecode, a bad escape does not spoil its neighbours: "%41%zz%42" becomes
// "A%zzB".
TEST(ParseUrlEncoded, Pairs) {
  const std::pair<const char*, Pairs> cases[] = {
      {"a=1&b=x+y&c", {{"a", "1"}, {"b", "x y"}, {"c", ""}}},
      {"", {}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a==b", {{"a", "=b"}}},
      {"=x", {{"", "x"}}},
      {"k%3Dv=%41%42", {{"k=v", "AB"}}},
      {"bad=%zz&cut=%4&end=%", {{"bad", "%zz"}, {"cut", "%4"}, {"end", "%"}}},
      {"mixed=%41%zz%42", {{"mixed", "A%zzB"}}},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(web::ParseUrlEncoded(in), out);
  }
}

TEST(MediaType, DropsParametersAndCase) {
  EXPECT_EQ(web::MediaType("Application/JSON; charset=utf-8"), "application/json");
  EXPECT_EQ(web::MediaType(" multipart/form-data ;boundary=x"), "multipart/form-data");
  EXPECT_EQ(web::MediaType(""), "");
}

// A body as browsers send it: preamble, two values, a file, an empty-filename part, epilogue.
const std::string kContentType = "multipart/form-data; boundary=\"XyZ 1\"";
// The boundary holds a space, which is why the content type quotes it. The upload carries two near
// misses: "--XyZ 12" starts like a delimiter but goes on with a 2, and "x --XyZ 1" is not at a
// line start. The line break before a delimiter belongs to the delimiter, so the title ends at
// "world".
const std::string kBody =
    "preamble to ignore\r\n"
    "--XyZ 1\r\n"
    "content-disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Hello\r\nworld\r\n"
    "--XyZ 1  \r\n"  // transport padding after the delimiter
    "Content-Disposition: form-data; name=empty\r\n"
    "\r\n"
    "\r\n"
    "--XyZ 1\r\n"
    "Content-Disposition: form-data; name=\"upload\"; filename=\"C:\\dir\\a \\\"b\\\".txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line1\r\n--XyZ 12 is not a delimiter\r\nx --XyZ 1 neither\r\n"
    "--XyZ 1\r\n"
    "Content-Disposition: form-data; name=\"nofile\"; filename=\"\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "\r\n"
    "--XyZ 1--\r\n"
    "epilogue to ignore";

// The part with an empty filename counts as a value, not a file. The size check is an ASSERT so
// that files[0] is not reached on an empty list; it leaves only this helper, and the calling test
// goes on.
void ExpectParsed(const web::MultipartForm& form) {
  EXPECT_EQ(form.values, (Pairs{{"title", "Hello\r\nworld"}, {"empty", ""}, {"nofile", ""}}));
  ASSERT_EQ(form.files.size(), 1u);
  EXPECT_EQ(form.files[0].field, "upload");
  EXPECT_EQ(form.files[0].filename, "C:\\dir\\a \"b\".txt");
  EXPECT_EQ(form.files[0].content_type, "text/plain");
  EXPECT_EQ(form.files[0].content, "line1\r\n--XyZ 12 is not a delimiter\r\nx --XyZ 1 neither");
}

TEST(ParseMultipart, ValuesFilesPreambleAndEpilogue) { ExpectParsed(web::ParseMultipart(kBody, kContentType)); }

// Removes each CR, so delimiters, headers and blank lines all end in a lone LF. The expected
// contents have no CR because the input has none, not because the parser converts line ends.
TEST(ParseMultipart, BareLineFeeds) {
  std::string body;
  for (char c : kBody)
    if (c != '\r') body += c;
  auto form = web::ParseMultipart(body, kContentType);
  EXPECT_EQ(form.values[0], (std::pair<std::string, std::string>{"title", "Hello\nworld"}));
  EXPECT_EQ(form.files.at(0).content, "line1\n--XyZ 12 is not a delimiter\nx --XyZ 1 neither");
}

// A closing delimiter on the first line is a valid form without parts. The media type and the
// parameter name match in any case, and an unrelated parameter may come first.
TEST(ParseMultipart, UnquotedBoundaryAndEmptyForm) {
  auto form = web::ParseMultipart("--abc--\r\n", "Multipart/Form-Data; charset=utf-8; BOUNDARY=abc");
  EXPECT_TRUE(form.values.empty());
  EXPECT_TRUE(form.files.empty());
}

TEST(ParseMultipart, MalformedInputIs400) {
  // One valid field that ends in a line break, so a delimiter appended to it starts a line. The
  // content type cases use it to make the header the only possible cause of failure.
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
  struct Case {
    const char* label;
    std::string content_type, body, reason;
  };
  // Each row names a piece of the expected message, so a row cannot pass by failing for another
  // reason. The long boundary has 71 characters, one over the limit. The 20000-byte headers are
  // tried with and without their end: both must be refused for size, not as unterminated.
  const Case cases[] = {
      {"no boundary parameter", "multipart/form-data", part + "--b--", "no boundary"},
      {"empty boundary", "multipart/form-data; boundary=\"\"", part + "--b--", "no boundary"},
      {"unterminated quoted boundary", "multipart/form-data; boundary=\"b", part + "--b--",
       "unterminated quoted string"},
      {"not multipart", "text/plain; boundary=b", part + "--b--", "not multipart"},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'b'), "", "longer than 70"},
      {"no opening boundary", "multipart/form-data; boundary=b", "just text", "no opening boundary"},
      {"opening boundary not at a line start", "multipart/form-data; boundary=b", "x--b\r\n", "no opening boundary"},
      {"empty body", "multipart/form-data; boundary=b", "", "no opening boundary"},
      {"no closing boundary", "multipart/form-data; boundary=b", part, "missing closing boundary"},
      {"body ends at a delimiter", "multipart/form-data; boundary=b", part + "--b", "missing closing boundary"},
      {"body ends in padding", "multipart/form-data; boundary=b", part + "--b  ", "missing closing boundary"},
      {"headers not terminated", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=a\r\n",
       "part headers not terminated"},
      {"header line without colon", "multipart/form-data; boundary=b", "--b\r\nnonsense\r\n\r\nv\r\n--b--",
       "bad part header"},
      {"folded header line", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\nv\r\n--b--", "bad part header"},
      {"no Content-Disposition", "multipart/form-data; boundary=b", "--b\r\nContent-Type: text/plain\r\n\r\nv\r\n--b--",
       "without a form-data name"},
      {"no name", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data\r\n\r\nv\r\n--b--",
       "without a form-data name"},
      {"empty name", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--b--", "without a form-data name"},
      {"not form-data", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--b--", "without a form-data name"},
      {"unterminated quoted name", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--b--", "unterminated quoted string"},
      {"huge header block", "multipart/form-data; boundary=b",
       "--b\r\nX-Filler: " + std::string(20000, 'x') + "\r\n\r\nv\r\n--b--", "part headers too large"},
      {"huge unterminated header", "multipart/form-data; boundary=b", "--b\r\n" + std::string(20000, 'x'),
       "part headers too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      web::ParseMultipart(c.body, c.content_type);
      // Records the failure and lets the loop go on, so one accepted row does not hide the others.
      ADD_FAILURE() << "accepted";
    } catch (const web::HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// A truncated upload must never pass for a complete one, crash, or read past the end.
TEST(ParseMultipart, EveryPrefixOfAValidBody) {
  // Offset just past the closing delimiter. Prefixes from here on are whole forms, even without
  // the final line break or the epilogue.
  const size_t complete = kBody.find("--XyZ 1--") + std::string_view("--XyZ 1--").size();
  // Both ends count: 0 is the empty body and kBody.size() the full one.
  for (size_t n = 0; n <= kBody.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string prefix = kBody.substr(0, n);  // a copy, so overreads hit a fresh allocation
    try {
      auto form = web::ParseMultipart(prefix, kContentType);
      // Together with the check in the handler this leaves each length one permitted outcome:
      // shorter than complete must throw, complete or longer must parse.
      ASSERT_GE(n, complete);
      ExpectParsed(form);
    } catch (const web::HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_LT(n, complete);
    }
  }
}

}  // namespace

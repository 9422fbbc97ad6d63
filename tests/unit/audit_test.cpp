// The audit trail's pure pieces: which values are blanked, how bodies are stored, and which
// address a row names.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "app/middleware/audit.hpp"
#include "app/middleware/redact.hpp"
#include "config/webserver/http_app.hpp"

namespace {

using middleware::AuditBody;
using middleware::Redact;

TEST(Redact, BlanksSecretValuesAtAnyDepth) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  } cases[] = {
      {"top level", R"({"email":"a@b.c","password":"hunter2"})", R"({"email":"a@b.c","password":""})"},
      {"names containing the words, any case",
       R"({"newPassword":"n","access_token":"t","Token":"u","PASSWORDHINT":"h","tokens":["a","b"]})",
       R"({"newPassword":"","access_token":"","Token":"","PASSWORDHINT":"","tokens":""})"},
      {"whole names in any case, as the decoder matches them",
       R"({"otpCode":"1","codeRequest":"2","OTPCODE":"3","CodeRequest":"4","codeRequests":"5","code":"6"})",
       R"({"otpCode":"","codeRequest":"","OTPCODE":"","CodeRequest":"","codeRequests":"5","code":"6"})"},
      {"nested objects and arrays",
       R"({"user":{"profile":{"password":"p","name":"x"}},"items":[{"token":"t"},[{"otpCode":1}]]})",
       R"({"user":{"profile":{"password":"","name":"x"}},"items":[{"token":""},[{"otpCode":""}]]})"},
      {"a secret holding an object", R"({"tokens":{"access":"a","refresh":"r"},"n":1})", R"({"tokens":"","n":1})"},
      {"top-level array", R"([{"password":"p"},{"id":2}])", R"([{"password":""},{"id":2}])"},
      {"names spelled with escapes", R"({"pass\u0077ord":"p","\u0074oken":"t","ok":1})",
       R"({"password":"","token":"","ok":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(boost::json::parse(Redact(c.body)), boost::json::parse(c.expected)) << c.name;
}

TEST(Redact, LeavesOtherBodiesByteForByte) {
  for (const char* body : {
           "",
           "password=hunter2&token=abc",  // a form is no JSON
           R"("password")",                // a JSON scalar
           R"({"password": "unterminated)",
           "{ \"id\" : 1,\n  \"price\": 1.50 }",  // nothing secret: whitespace and number text kept
       })
    EXPECT_EQ(Redact(body), body);
}

TEST(Redact, ReachesSecretsDeeperThanTheParsersDefaultLimit) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += R"({"a":)";
  body += R"({"password":"deep"})";
  body += std::string(100, '}');
  EXPECT_EQ(Redact(body).find("deep"), std::string::npos);
}

TEST(Redact, FormsFollowTheRulesOfJson) {
  const std::string multipart = "multipart/form-data; boundary=XyZ";
  auto part = [](const std::string& name, const std::string& value, const std::string& file = "") {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
           (file.empty() ? "" : "; filename=\"" + file + "\"") + "\r\n\r\n" + value + "\r\n";
  };
  struct Case {
    const char* name;
    std::string type, body, expected;
  } cases[] = {
      {"url-encoded, names in any case", "application/x-www-form-urlencoded; charset=utf-8",
       "username=ann&password=hunter2&OTPCODE=123456&newToken=t&note=a%3Db&flag",
       "username=ann&password=&OTPCODE=&newToken=&note=a%3Db&flag"},
      {"url-encoded, an escaped name", "application/x-www-form-urlencoded", "pass%77ord=x&code%52equest=12345678",
       "pass%77ord=&code%52equest="},
      {"multipart values", multipart, part("username", "ann") + part("Password", "hunter2") + part("otpCode", "1") + "--XyZ--\r\n",
       part("username", "ann") + part("Password", "") + part("otpCode", "") + "--XyZ--\r\n"},
      {"multipart files are left to the binary check", multipart, part("token", "x.txt-content", "token.txt") + "--XyZ--\r\n",
       part("token", "x.txt-content", "token.txt") + "--XyZ--\r\n"},
      {"multipart that does not parse", multipart, "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nx",
       "[unreadable multipart body: 59 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.body, c.type), c.expected) << c.name;
}

TEST(AuditBody, TextIsRedactedAndBinaryBecomesAPlaceholder) {
  struct Case {
    const char* name;
    std::string body, expected;
  } cases[] = {
      {"json", R"({"password":"x"})", R"({"password":""})"},
      {"utf-8 text", "caf\xc3\xa9 \xf0\x9f\x91\x8b", "caf\xc3\xa9 \xf0\x9f\x91\x8b"},
      {"png header", std::string("\x89PNG\r\n\x1a\n", 8), "[binary body: 8 bytes]"},
      {"nul byte", std::string("ab\0cd", 5), "[binary body: 5 bytes]"},
      {"overlong encoding", "\xc0\xaf", "[binary body: 2 bytes]"},
      {"surrogate", "\xed\xa0\x80", "[binary body: 3 bytes]"},
      {"truncated sequence", "abc\xe2\x82", "[binary body: 5 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(AuditBody(c.body), c.expected) << c.name;
}

TEST(GetIP, ForwardedListOrPeerCutAtTheFirstColon) {
  web::App app(web::Settings{});
  struct Case {
    const char* forwarded;  // nullptr: no header
    const char* peer;
    const char* expected;
  } cases[] = {
      {nullptr, "127.0.0.1", "127.0.0.1"},
      {"", "10.0.0.2", "10.0.0.2"},
      {"203.0.113.7", "127.0.0.1", "203.0.113.7"},
      {"203.0.113.7:51000", "127.0.0.1", "203.0.113.7"},
      {"203.0.113.7, 198.51.100.2", "127.0.0.1", "203.0.113.7, 198.51.100.2"},
      {nullptr, "::1", ""},
  };
  for (const auto& c : cases) {
    web::Ctx::Init init;
    init.method = "GET";
    init.raw_url = init.path = "/";
    init.remote_ip = c.peer;
    if (c.forwarded) init.headers.Add("X-Forwarded-For", c.forwarded);
    web::Ctx ctx(app, std::move(init));
    EXPECT_EQ(middleware::getIP(ctx), c.expected) << (c.forwarded ? c.forwarded : "(none)") << " / " << c.peer;
  }
}

}  // namespace

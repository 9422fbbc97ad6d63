// The audit trail's pure pieces: which values are blanked, how bodies are stored, and which
// address a row names.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/middleware/audit.hpp"
#include "app/middleware/redact.hpp"
#include "web/http_app.hpp"

namespace {

using middleware::AuditBody;
using middleware::Redact;

// A value under a secret name becomes an empty string whatever its type was, so a number, an array
// or an object is replaced whole. Words such as "password" and "token" match anywhere in a name,
// while "otpCode" and "codeRequest" must be the entire name: "codeRequests" and "code" keep their
// values.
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
  // Both sides are parsed before they are compared, so whitespace, escapes and member order in the
  // redacted text do not matter here. The next test is the one that compares bytes.
  for (const auto& c : cases) EXPECT_EQ(boost::json::parse(Redact(c.body)), boost::json::parse(c.expected)) << c.name;
}

// The comparison is on raw text, so a body without a secret must come back as it was sent and not
// be written anew from parsed JSON. Otherwise 1.50 could turn into 1.5 and the spacing would be
// lost.
TEST(Redact, LeavesOtherBodiesByteForByte) {
  for (const char* body : {
           "",
           R"("password")",                       // a JSON scalar names no key
           "{ \"id\" : 1,\n  \"price\": 1.50 }",  // nothing secret: whitespace and number text kept
           R"({"id": 1,})",                       // broken, but no word of a secret key
           "hello, world",                        // plain text without one
       })
    EXPECT_EQ(Redact(body), body);
}

// Text that does not parse has no keys to go by: when it may name a secret it is left out, with
// its length, whatever its content type says.
TEST(Redact, BodiesThatDoNotParseAreLeftOutWhenTheyMayNameASecret) {
  struct Case {
    const char* name;
    std::string body, type;
  } cases[] = {
      {"trailing comma", R"({"username":"ann","password":"hunter2",})", "application/json"},
      {"byte-order mark", "\xEF\xBB\xBF{\"otpCode\":\"123456\"}", "application/json"},
      {"comment", "{/* retry */ \"codeRequest\":\"12345678\"}", "application/json"},
      {"line comment", "{\"password\":\"hunter2\" // typed twice\n}", "application/json"},
      {"form text sent as JSON", "username=ann&password=hunter2", "application/json"},
      {"escaped form name sent as JSON", "username=ann&pass%77ord=hunter2", "application/json"},
      {"unterminated object", R"({"password": "hunter2")", "application/json"},
      {"unterminated string", R"({"password": "hunter2)", ""},
      {"single quotes", "{'password': 'hunter2'}", "application/json"},
      {"escaped key in broken JSON", R"({"pass\u0077ord":"hunter2",})", "application/json"},
      {"plain text", "my password is hunter2", "text/plain"},
      {"nested and broken", R"({"user":{"newPassword":"hunter2"})", "application/json"},
  };
  // The placeholder gives the size of the original body: "my password is hunter2" is stored as
  // "[unparsed body: 22 bytes]". AuditBody must give the same text, so its check for binary data
  // may not change what Redact decided for these bodies.
  for (const auto& c : cases) {
    const auto stored = Redact(c.body, c.type);
    EXPECT_EQ(stored, "[unparsed body: " + std::to_string(c.body.size()) + " bytes]") << c.name;
    EXPECT_EQ(AuditBody(c.body, c.type), stored) << c.name;
  }
}

TEST(Redact, ReachesSecretsDeeperThanTheParsersDefaultLimit) {
  std::string body;
  // The secret sits inside 100 enclosing objects, well past the 32 levels Boost.JSON parses by
  // default. The check asks just that the value is gone, so both blanking it and leaving out the
  // whole body would pass.
  for (int i = 0; i < 100; ++i) body += R"({"a":)";
  body += R"({"password":"deep"})";
  body += std::string(100, '}');
  EXPECT_EQ(Redact(body).find("deep"), std::string::npos);
}

// In a url-encoded form the name stays as it was spelled and the value is emptied: "pass%77ord=x"
// becomes "pass%77ord=". Names are decoded for the match but not rewritten. Where the piece is
// JSON or its name has a bad escape, the piece goes entirely and its "&" stays, which is how
// "a=1&{...}&{...}" ends as "a=1&&".
TEST(Redact, FormsFollowTheRulesOfJson) {
  const std::string multipart = "multipart/form-data; boundary=XyZ";
  // Builds one part of a form; a non-empty third argument adds a filename and so makes it a file.
  // The caller appends the closing "--XyZ--" line. A file part keeps its content even under the
  // name "token", since the secret names apply to plain fields here.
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
      {"JSON sent as a form", "application/x-www-form-urlencoded", R"(a=1&{"password":"hunter2"}&{"token":"x=y"})",
       "a=1&&"},
      // The decoder reads "%70assword%" leniently as "password%": so does the redaction.
      {"url-encoded, a name with a bad escape", "application/x-www-form-urlencoded", "%70assword%=hunter2&a=1", "&a=1"},
      {"multipart values", multipart,
       part("username", "ann") + part("Password", "hunter2") + part("otpCode", "1") + "--XyZ--\r\n",
       part("username", "ann") + part("Password", "") + part("otpCode", "") + "--XyZ--\r\n"},
      {"multipart files are left to the binary check", multipart,
       part("token", "x.txt-content", "token.txt") + "--XyZ--\r\n",
       part("token", "x.txt-content", "token.txt") + "--XyZ--\r\n"},
      {"multipart that does not parse", multipart,
       "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nx", "[unreadable multipart body: 59 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.body, c.type), c.expected) << c.name;
}

// Text has to be valid UTF-8 without a NUL byte to be stored; anything else is replaced by its
// byte count. The cases cover forms a loose decoder would accept: C0 AF is an overlong slash, ED
// A0 80 encodes a surrogate, and E2 82 lacks its third byte. The NUL case passes its length of 5
// to the string, because the literal would otherwise end after "ab".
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

// The one address rule: the peer, unless the peer is a trusted proxy; then the right-most
// forwarded address that is not one.
TEST(GetIP, ThePeerUnlessATrustedProxyForwardedTheRequest) {
  const std::vector<std::string> proxies = {"10.0.0.5", "172.16.0.0/12", "2001:db8:f::/48"};
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string> forwarded;  // one entry per header line
    bool behind_proxies;                 // the proxies above trusted, else none
    const char* expected;
  } cases[] = {
      {"peer alone", "192.0.2.1", {}, false, "192.0.2.1"},
      {"a client's header is ignored without trusted proxies", "192.0.2.1", {"203.0.113.7"}, false, "192.0.2.1"},
      {"an untrusted peer's header is ignored", "192.0.2.1", {"203.0.113.7"}, true, "192.0.2.1"},
      {"a trusted proxy names the client", "10.0.0.5", {"203.0.113.7"}, true, "203.0.113.7"},
      {"the right-most untrusted entry, not the client's own",
       "10.0.0.5",
       {"198.51.100.9, 203.0.113.7"},
       true,
       "203.0.113.7"},
      {"trusted hops skipped",
       "10.0.0.5",
       {"198.51.100.9, 203.0.113.7, 172.16.4.4, 172.31.255.1"},
       true,
       "203.0.113.7"},
      {"several header lines are one list",
       "10.0.0.5",
       {"198.51.100.9, 203.0.113.7", "172.16.0.9"},
       true,
       "203.0.113.7"},
      {"every hop trusted: the first of them", "10.0.0.5", {"172.16.0.1, 172.16.0.2"}, true, "172.16.0.1"},
      {"no header from a trusted proxy", "10.0.0.5", {}, true, "10.0.0.5"},
      {"empty entries skipped", "10.0.0.5", {" , 203.0.113.7 , ,"}, true, "203.0.113.7"},
      {"a port is dropped", "10.0.0.5", {"203.0.113.7:51000"}, true, "203.0.113.7"},
      {"IPv6 whole", "10.0.0.5", {"2001:DB8::1"}, true, "2001:db8::1"},
      {"IPv6 in brackets with a port", "10.0.0.5", {"[2001:db8::1]:443"}, true, "2001:db8::1"},
      {"IPv6 peer", "2001:db8:1::7", {"203.0.113.7"}, true, "2001:db8:1::7"},
      {"IPv6 loopback peer", "::1", {}, false, "::1"},
      {"trusted IPv6 proxy", "2001:db8:f:1::2", {"2001:db8:2::9"}, true, "2001:db8:2::9"},
      {"IPv4-mapped peer is its IPv4 address", "::ffff:10.0.0.5", {"203.0.113.7"}, true, "203.0.113.7"},
      {"garbage ends the walk at the nearest trusted hop", "10.0.0.5", {"203.0.113.7, unknown"}, true, "10.0.0.5"},
      {"garbage behind a trusted hop", "10.0.0.5", {"garbage, 172.16.0.9"}, true, "172.16.0.9"},
      {"a host name is no address", "10.0.0.5", {"client.example"}, true, "10.0.0.5"},
      {"a bad port is no address", "10.0.0.5", {"203.0.113.7:http"}, true, "10.0.0.5"},
      {"unclosed bracket", "10.0.0.5", {"[2001:db8::1"}, true, "10.0.0.5"},
      {"an address out of range", "10.0.0.5", {"203.0.113.300"}, true, "10.0.0.5"},
  };
  for (const auto& c : cases) {
    web::Settings settings;
    // Without this the set stays empty, no peer is trusted, and the header must have no effect.
    if (c.behind_proxies) settings.trusted_proxies = net::AddressSet(proxies);
    web::App app(settings);
    web::Ctx::Init init;
    init.method = "GET";
    init.raw_url = init.path = "/";
    init.remote_ip = c.peer;
    // Later lines in another case: the name is matched without regard to case.
    for (size_t i = 0; i < c.forwarded.size(); ++i)
      init.headers.Add(i == 0 ? "X-Forwarded-For" : "x-forwarded-for", c.forwarded[i]);
    web::Ctx ctx(app, std::move(init));
    EXPECT_EQ(middleware::getIP(ctx), c.expected) << c.name;
  }
}

TEST(TrustedProxies, EntriesAreAddressesOrNetworks) {
  struct Case {
    const char* entry;
    const char* inside;  // nullptr: the entry is refused
    const char* outside;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", "10.0.0.6"},
      {" 10.0.0.0/8 ", "10.255.1.2", "11.0.0.1"},
      {"192.168.1.130/25", "192.168.1.200", "192.168.1.100"},  // host bits are ignored
      {"0.0.0.0/0", "203.0.113.7", "2001:db8::1"},
      {"2001:db8::/32", "2001:db8:ffff::1", "2001:db9::1"},
      {"::1", "::1", "127.0.0.1"},
      {"::ffff:10.0.0.0/104", "10.3.2.1", "11.0.0.1"},
      {"10.0.0.0/33", nullptr, nullptr},
      {"10.0.0.0/", nullptr, nullptr},
      {"10.0.0.0/x", nullptr, nullptr},
      {"10.0.0.5:80", nullptr, nullptr},
      {"[::1]", nullptr, nullptr},
      {"proxy.internal", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    if (!c.inside) {
      try {
        net::AddressSet set({c.entry});
        // Reached when the constructor took the entry without throwing, which would otherwise pass
        // unnoticed.
        ADD_FAILURE() << "accepted: " << c.entry;
      } catch (const std::invalid_argument& e) {
        // The message has to quote the entry as it was written, so that whoever configured a list
        // can find the wrong one.
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.entry + "\""), std::string::npos) << e.what();
      }
      // Refused entries have null addresses to compare, so the loop must not go on to the lookups
      // below.
      continue;
    }
    net::AddressSet set({c.entry});
    // ParseIp's result is dereferenced unchecked, so the addresses in the table must be well
    // formed.
    EXPECT_TRUE(set.Contains(*net::ParseIp(c.inside))) << c.entry << " " << c.inside;
    EXPECT_FALSE(set.Contains(*net::ParseIp(c.outside))) << c.entry << " " << c.outside;
  }
}

}  // namespace

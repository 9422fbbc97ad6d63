// Local tokens against the PASETO project's published v4 vectors, tampering and misuse; the
// base64url coding; the unchecked JWT claims reader.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "auth/paseto.hpp"

namespace {

using auth::LocalTokenKey;
using auth::LocalTokenNonce;

// Thirty-two bytes counting up from 0x70 to 0x8f; the key parsing test rebuilds the same sequence
// in a loop to compare with it.
const char* const kVectorKey = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";
const char* const kZeroNonce = "0000000000000000000000000000000000000000000000000000000000000000";
const char* const kNonce = "df654812bac492663825520ba2f6e67cf5ca5bdc13d4e7507a98cc4c2fcc3ad8";
const char* const kSecret = R"({"data":"this is a secret message","exp":"2022-01-01T00:00:00+00:00"})";
const char* const kHidden = R"({"data":"this is a hidden message","exp":"2022-01-01T00:00:00+00:00"})";
const char* const kKidFooter = R"({"kid":"zVhMiPBP9fRf2snEcT7gFTioeA9COcNy9DfgL1W60haN"})";

// Serves for nonces as well as keys, since both are 32 bytes written as 64 hex digits. A malformed
// constant throws std::invalid_argument, which is not a std::runtime_error, so ErrorOf lets it
// through and it can't pass for a refused token.
LocalTokenKey Hex32(const char* hex) {
  auto bytes = auth::ParseLocalTokenKey(hex);
  if (!bytes) throw std::invalid_argument(hex);
  return *bytes;
}

LocalTokenKey VectorKey() { return Hex32(kVectorKey); }

// Runs `f` and returns the text of the std::runtime_error it throws ("" when it throws none).
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    // Other exception types go on to the test framework and fail the test. An empty result means
    // that nothing was thrown, so every expected error text has to be non-empty.
    return e.what();
  }
  return "";
}

// The footer is kept here as plain text, while the token carries it base64url-encoded after its
// last dot. The implicit assertion is authenticated but not carried in the token, so the reader
// has to supply the same text again.
struct Vector {
  const char* name;
  const char* nonce;
  const char* payload;
  const char* footer;
  const char* implicit;
  const char* token;
};

// PASETO test-vectors, v4.json, 4-E-1 to 4-E-9 (all under kVectorKey).
const std::vector<Vector> kVectors = {
    {"4-E-1", kZeroNonce, kSecret, "", "",
     "v4.local.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAr68PS4AXe7If_ZgesdkUMvSwscFlAl1pk5HC0e8kApeaqMfGo_7OpBnwJ"
     "OAbY9V7WU6abu74MmcUE8YWAiaArVI8XJ5hOb_4v9RmDkneN0S92dx0OW4pgy7omxgf3S8c3LlQg"},
    {"4-E-2", kZeroNonce, kHidden, "", "",
     "v4.local.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAr68PS4AXe7If_ZgesdkUMvS2csCgglvpk5HC0e8kApeaqMfGo_7OpBnwJ"
     "OAbY9V7WU6abu74MmcUE8YWAiaArVI8XIemu9chy3WVKvRBfg6t8wwYHK0ArLxxfZP73W_vfwt5A"},
    {"4-E-3", kNonce, kSecret, "", "",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WkwMsYXw6FSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t6-tyebyWG6Ov7kKvBdkrrAJ837lKP3iDag2hzUPHuMKA"},
    {"4-E-4", kNonce, kHidden, "", "",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WiA8rd3wgFSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t4gt6TiLm55vIH8c_lGxxZpE3AWlH4WTR0v45nsWoU3gQ"},
    {"4-E-5", kNonce, kSecret, kKidFooter, "",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WkwMsYXw6FSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t4x-RMNXtQNbz7FvFZ_G-lFpk5RG3EOrwDL6CgDqcerSQ."
     "eyJraWQiOiJ6VmhNaVBCUDlmUmYyc25FY1Q3Z0ZUaW9lQTlDT2NOeTlEZmdMMVc2MGhhTiJ9"},
    {"4-E-6", kNonce, kHidden, kKidFooter, "",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WiA8rd3wgFSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t6pWSA5HX2wjb3P-xLQg5K5feUCX4P2fpVK3ZLWFbMSxQ."
     "eyJraWQiOiJ6VmhNaVBCUDlmUmYyc25FY1Q3Z0ZUaW9lQTlDT2NOeTlEZmdMMVc2MGhhTiJ9"},
    {"4-E-7", kNonce, kSecret, kKidFooter, R"({"test-vector":"4-E-7"})",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WkwMsYXw6FSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t40KCCWLA7GYL9KFHzKlwY9_RnIfRrMQpueydLEAZGGcA."
     "eyJraWQiOiJ6VmhNaVBCUDlmUmYyc25FY1Q3Z0ZUaW9lQTlDT2NOeTlEZmdMMVc2MGhhTiJ9"},
    {"4-E-8", kNonce, kHidden, kKidFooter, R"({"test-vector":"4-E-8"})",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WiA8rd3wgFSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t5uvqQbMGlLLNYBc7A6_x7oqnpUK5WLvj24eE4DVPDZjw."
     "eyJraWQiOiJ6VmhNaVBCUDlmUmYyc25FY1Q3Z0ZUaW9lQTlDT2NOeTlEZmdMMVc2MGhhTiJ9"},
    {"4-E-9", kNonce, kHidden, "arbitrary-string-that-isn't-json", R"({"test-vector":"4-E-9"})",
     "v4.local.32VIErrEkmY4JVILovbmfPXKW9wT1OdQepjMTC_MOtjA4kiqw7_tcaOM5GNEcnTxl60WiA8rd3wgFSNb_UdJPXjpzm0KW9ojM5f4O2"
     "mRvE2IcweP-PRdoHjd5-RHCiExR1IK6t6tybdlmnMwcDMw0YxA_gFSE_IUWl78aMtOepFYSWYfQA."
     "YXJiaXRyYXJ5LXN0cmluZy10aGF0LWlzbid0LWpzb24"},
};

TEST(PasetoV4Local, ReproducesPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    // With the nonce given, encryption is deterministic, so the whole token can be compared as
    // text, header and encoding included.
    EXPECT_EQ(auth::PasetoV4Encrypt(VectorKey(), Hex32(v.nonce), v.payload, v.footer, v.implicit), v.token);
    // Starts non-empty so that the vectors without a footer also prove that decryption writes to
    // it; an empty string would match even if left alone.
    std::string footer = "unset";
    EXPECT_EQ(auth::PasetoV4Decrypt(VectorKey(), v.token, v.implicit, &footer), v.payload);
    EXPECT_EQ(footer, v.footer);
  }
}

TEST(PasetoV4Local, RefusesPublishedFailureVectors) {
  struct Case {
    const char* name;
    const char* implicit;
    const char* token;
    const char* error;
  };
  // The expected texts also fix which check answers. A wrong version or purpose is refused by the
  // header alone, and non-canonical text is refused as base64url before authentication is tried.
  const std::vector<Case> cases = {
      // A token made under another (public-purpose) key.
      {"4-F-1", R"({"test-vector":"4-F-1"})",
       "v4.local.vngXfCISbnKgiP6VWGuOSlYrFYU300fy9ijW33rznDYgxHNPwWluAY2Bgb0z54CUs6aYYkIJ-bOOOmJHPuX_34Agt_IPlNdGDpRd"
       "GNnBz2MpWJvB3cttheEc1uyCEYltj7wBQQYX.YXJiaXRyYXJ5LXN0cmluZy10aGF0LWlzbid0LWpzb24",
       "token authentication failed"},
      {"4-F-2", R"({"test-vector":"4-F-2"})",
       "v4.public.eyJpbnZhbGlkIjoidGhpcyBzaG91bGQgbmV2ZXIgZGVjb2RlIn22Sp4gjCaUw0c7EH84ZSm_jN_Qr41MrgLNu5LIBCzUr1pn3Z-W"
       "ukg9h3ceplWigpoHaTLcwxj0NsI1vjTh67YB.eyJraWQiOiJ6VmhNaVBCUDlmUmYyc25FY1Q3Z0ZUaW9lQTlDT2NOeTlEZmdMMVc2MGhhTiJ9",
       "token is not a v4.local token"},
      {"4-F-3", R"({"test-vector":"4-F-3"})",
       "v3.local.23e_2PiqpQBPvRFKzB0zHhjmxK3sKo2grFZRRLM-U7L0a8uHxuF9RlVz3Ic6WmdUUWTxCaYycwWV1yM8gKbZB2JhygDMKvHQ7eBf"
       "8GtF0r3K0Q_gF1PXOxcOgztak1eD1dPe9rLVMSgR0nHJXeIGYVuVrVoLWQ.YXJiaXRyYXJ5LXN0cmluZy10aGF0LWlzbid0LWpzb24",
       "token is not a v4.local token"},
      // 4-E-1 with unused low bits set in the last character: the same bytes, but not canonical.
      {"4-F-4", "",
       "v4.local.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAr68PS4AXe7If_ZgesdkUMvSwscFlAl1pk5HC0e8kApeaqMfGo_7OpBnwJ"
       "OAbY9V7WU6abu74MmcUE8YWAiaArVI8XJ5hOb_4v9RmDkneN0S92dx0OW4pgy7omxgf3S8c3LlQh",
       "token is not valid base64url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { auth::PasetoV4Decrypt(VectorKey(), c.token, c.implicit); }), c.error);
  }
}

TEST(PasetoV4Local, RandomNonceRoundTrip) {
  auto key = VectorKey();
  // The empty message gives a token with no ciphertext between nonce and tag, and the thousand
  // zero bytes show that length, not a terminator, decides where a message ends.
  for (std::string message : {std::string(), std::string(kSecret), std::string(1000, '\0')}) {
    auto first = auth::PasetoV4Encrypt(key, message);
    auto second = auth::PasetoV4Encrypt(key, message);
    EXPECT_NE(first, second) << "each token needs its own nonce";
    // The search starts at 9 to skip the header "v4.local.", whose own dots are at 2 and 8. The
    // base64url alphabet has no dot, so a later one could only introduce a footer.
    EXPECT_EQ(first.find('.', 9), std::string::npos) << "no footer segment without a footer";
    EXPECT_EQ(auth::PasetoV4Decrypt(key, first), message);
    EXPECT_EQ(auth::PasetoV4Decrypt(key, second), message);
  }
}

TEST(PasetoV4Local, RefusesAlteredOrMisusedTokens) {
  const auto key = VectorKey();
  auto other_key = key;
  // A single bit in the last byte differs, so a key that was only partly used would show up here.
  other_key[31] ^= 1;
  const std::string plain = auth::PasetoV4Encrypt(key, kSecret);
  const std::string with_footer = auth::PasetoV4Encrypt(key, kSecret, kKidFooter, "tenant-1");
  // Everything before the footer's dot. The last dot is the right one to cut at because an encoded
  // footer can't contain a dot itself.
  const std::string body = with_footer.substr(0, with_footer.rfind('.'));
  // Changes a character in the middle rather than the last one. The last may hold unused bits, and
  // altering those would be refused as base64url instead of reaching authentication. Choosing
  // between 'A' and 'B' guarantees a real change.
  auto flip_middle = [](std::string token) {
    char& c = token[token.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    return token;
  };
  const char* kAuth = "token authentication failed";
  const char* kBase64 = "token is not valid base64url";
  const char* kHeaderError = "token is not a v4.local token";

  struct Case {
    const char* name;
    LocalTokenKey key;
    std::string token;
    std::string implicit;
    const char* error;
  };
  // The checks run in the order header, base64url, length, authentication. A footer of "e30=" is
  // therefore reported as bad base64url, although it would fail authentication too. Sixty-three
  // bytes is one short of the 32-byte nonce plus the 32-byte tag. The substr(9) calls drop the
  // header to put another in its place, and substr(10) also drops the first body character so that
  // '+' can replace it.
  const std::vector<Case> cases = {
      {"one character changed", key, flip_middle(plain), "", kAuth},
      {"wrong key", other_key, plain, "", kAuth},
      {"implicit assertion differs", key, with_footer, "tenant-2", kAuth},
      {"implicit assertion missing", key, with_footer, "", kAuth},
      {"implicit assertion added", key, plain, "tenant-1", kAuth},
      {"footer replaced", key, body + "." + auth::Base64UrlEncode(R"({"kid":"other"})"), "tenant-1", kAuth},
      {"footer removed", key, body, "tenant-1", kAuth},
      {"empty footer segment", key, plain + ".", "", kBase64},
      {"padding", key, plain + "=", "", kBase64},
      {"standard alphabet", key, "v4.local.+" + plain.substr(10), "", kBase64},
      {"white space", key, plain + " ", "", kBase64},
      {"footer not base64url", key, body + ".e30=", "tenant-1", kBase64},
      {"too short", key, "v4.local." + auth::Base64UrlEncode(std::string(63, 'x')), "", "token is too short"},
      {"empty body", key, "v4.local.", "", "token is too short"},
      {"public purpose", key, "v4.public." + plain.substr(9), "", kHeaderError},
      {"version 3", key, "v3.local." + plain.substr(9), "", kHeaderError},
      {"header case", key, "V4.LOCAL." + plain.substr(9), "", kHeaderError},
      {"empty", key, "", "", kHeaderError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string footer = "untouched";
    EXPECT_EQ(ErrorOf([&] { auth::PasetoV4Decrypt(c.key, c.token, c.implicit, &footer); }), c.error);
    // A refused token must leave the caller's footer as it was, so that unauthenticated text is
    // never handed out.
    EXPECT_EQ(footer, "untouched");
  }
  // The unaltered token opens with the right assertion, so the refusals above come from the
  // changes made to it and not from a bad starting token.
  std::string footer;
  EXPECT_EQ(auth::PasetoV4Decrypt(key, with_footer, "tenant-1", &footer), kSecret);
  EXPECT_EQ(footer, kKidFooter);
}

TEST(LocalTokenKey, ParsesExactlySixtyFourHexDigits) {
  LocalTokenKey expected;
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(0x70 + i);
  EXPECT_EQ(auth::ParseLocalTokenKey(kVectorKey), expected);
  // Upper-case digits give the same key as lower-case ones.
  EXPECT_EQ(auth::ParseLocalTokenKey("707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F"), expected);

  const std::string good = kVectorKey;
  // Apart from the empty text and those with 63 and 65 digits, each entry is exactly 64 characters
  // long, so only the check of the digits can refuse it. The colon is the character right after
  // '9', which catches a range check that is off by one. The zero byte sits inside a std::string,
  // so it counts towards the length instead of ending the text.
  for (const std::string& bad :
       {std::string(), good.substr(1), good + "0", "0x" + good.substr(2), good.substr(1) + "g", " " + good.substr(1),
        good.substr(0, 31) + ":" + good.substr(32), good.substr(0, 62) + std::string(1, '\0') + "0"}) {
    EXPECT_EQ(auth::ParseLocalTokenKey(bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST(Base64Url, CodesRfc4648VectorsAndRefusesNonCanonicalText) {
  // The last pair covers both characters that differ from standard base64: the bits of fb ff split
  // into 62, 63 and 60, which are '-', '_' and '8'.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(auth::Base64UrlEncode(bytes), text);
    EXPECT_EQ(auth::Base64UrlDecode(text), bytes) << text;
  }
  // "Z" and "Zm9vY" leave one character over, whose 6 bits can't make a byte. "Zh" and "Zm9" have
  // unused low bits set, where "Zg" and "Zm8" are the only accepted spellings of the same bytes.
  // The rest hold padding, standard-alphabet characters or white space.
  for (const char* bad : {"Zg==", "Zm8=", "+_8", "-/8", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v", "Zm9v\n"}) {
    EXPECT_EQ(auth::Base64UrlDecode(bad), std::nullopt) << bad;
  }
}

TEST(ParseJWTToken, ReadsClaimsWithoutCheckingTheSignature) {
  const std::string claims = auth::Base64UrlEncode(R"({"sub":"u-1","iat":1700000000,"iss":"realm"})");
  const boost::json::object expected{{"sub", "u-1"}, {"iat", 1700000000}, {"iss", "realm"}};
  EXPECT_EQ(auth::ParseJWTToken("eyJhbGciOiJSUzI1NiJ9." + claims + ".c2ln"), expected);
  // Empty header and signature parts are accepted: the two dots must be there, but only the middle
  // part is read.
  EXPECT_EQ(auth::ParseJWTToken("." + claims + "."), expected);
}

TEST(ParseJWTToken, ReportsWhichStepFailed) {
  const std::string obj = auth::Base64UrlEncode(R"({"sub":"u-1"})");
  // Encodes the text properly, so that these cases get past the decoding step and fail at the JSON
  // one.
  auto with_payload = [](std::string_view json) { return "a." + auth::Base64UrlEncode(json) + ".c"; };
  const std::string kNotObject = "Failed to parse payload JSON: the payload is not a JSON object";
  // The cases follow the steps in order: three parts, base64url, JSON, then an object at the top.
  // The reported position counts characters within the payload part: {"a":1} is 7 bytes and
  // encodes to 10 characters, so the added '=' is at 10. An empty payload decodes to nothing and
  // fails only as incomplete JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Invalid JWT token"},
      {obj, "Invalid JWT token"},
      {"a." + obj, "Invalid JWT token"},
      {"a." + obj + ".c.d", "Invalid JWT token"},
      {"a." + auth::Base64UrlEncode(R"({"a":1})") + "=.c",
       "Failed to decode payload: illegal base64url data at input byte 10"},
      {"a.eyJhIjox+Q.c", "Failed to decode payload: illegal base64url data at input byte 8"},
      {"a.Z.c", "Failed to decode payload: illegal base64url data at input byte 0"},
      {"a..c", "Failed to parse payload JSON: incomplete JSON"},
      {with_payload(R"({"sub":)"), "Failed to parse payload JSON: incomplete JSON"},
      {with_payload("{} {}"), "Failed to parse payload JSON: extra data"},
      {with_payload("{\"a\":\"\xff\"}"), "Failed to parse payload JSON: syntax error"},
      {with_payload("[1,2]"), kNotObject},
      {with_payload(R"("text")"), kNotObject},
  };
  for (const auto& [token, error] : cases) {
    EXPECT_EQ(ErrorOf([&] { auth::ParseJWTToken(token); }), error) << token;
  }
}

}  // namespace

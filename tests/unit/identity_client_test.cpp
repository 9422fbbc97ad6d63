// The identity server's answers as the client reads them: token grants and key sets.
#include <gtest/gtest.h>

#include <limits>

#include "clients/identity_answers.hpp"

namespace {

constexpr auto kMax = std::numeric_limits<int64_t>::max();
constexpr auto kMin = std::numeric_limits<int64_t>::min();

// Lifetimes are whole seconds in 64 bits whatever number the server sends: a fraction is cut,
// a value beyond the range is held at its end (converting it would be undefined).
TEST(IdentityClient, TokenLifetimesAreWholeSecondsInRange) {
  const struct {
    std::string json;
    int64_t expected;
  } cases[] = {
      {"300", 300},
      {"-5", -5},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},  // read as an unsigned 64-bit number
      {"18446744073709551615", kMax},
      {"9.3e18", kMax},
      {"-9.3e18", kMin},
      {"4.9e-324", 0},
      {"\"300\"", 0},
      {"null", 0},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"access_token":"a","expires_in":)" + c.json + R"(,"refresh_expires_in":)" + c.json +
                             R"(,"not-before-policy":)" + c.json + "}";
    auto token = clients::ReadTokenAnswer(200, body);
    EXPECT_EQ(token.expires_in, c.expected) << c.json;
    EXPECT_EQ(token.refresh_expires_in, c.expected) << c.json;
    EXPECT_EQ(token.not_before_policy, c.expected) << c.json;
  }
}

TEST(IdentityClient, TokenAnswersWithoutATokenAreFailures) {
  EXPECT_THROW(clients::ReadTokenAnswer(401, R"({"error":"invalid_grant"})"), clients::CredentialsRefused);
  EXPECT_THROW(clients::ReadTokenAnswer(400, ""), clients::CredentialsRefused);
  for (const char* body : {"", "[]", "{}", R"({"access_token":""})", R"({"access_token":7})", "{\"access_token\":"}) {
    try {
      clients::ReadTokenAnswer(200, body);
      ADD_FAILURE() << body;
    } catch (const clients::CredentialsRefused&) {
      ADD_FAILURE() << "a malformed answer is not a refusal: " << body;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid User Credentials");
    }
  }
  EXPECT_THROW(clients::ReadTokenAnswer(500, R"({"access_token":"a"})"), std::runtime_error);
}

TEST(IdentityClient, KeySetAnswersNeedAKeyList) {
  EXPECT_EQ(clients::ReadKeySetAnswer(200, R"({"keys":[]})").at("keys").as_array().size(), 0u);
  for (const char* body : {"", "[]", "{}", R"({"keys":{}})", R"({"keys":null})"})
    EXPECT_THROW(clients::ReadKeySetAnswer(200, body), std::runtime_error) << body;
  EXPECT_THROW(clients::ReadKeySetAnswer(503, R"({"keys":[]})"), std::runtime_error);
}

}  // namespace

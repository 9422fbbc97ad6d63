// Bearer token verification against keys made here, with a key source the tests control.
#include "auth/token.hpp"
#include "auth/paseto.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::json::object;
using namespace std::chrono_literals;

std::string Base64Url(std::string_view bytes) { return auth::Base64UrlEncode(bytes); }

using Key = std::shared_ptr<EVP_PKEY>;

// The shared pointer frees the key with its last copy, so tests can pass keys around by value.
Key NewRsaKey() { return Key(EVP_RSA_gen(2048), &EVP_PKEY_free); }

// Reads one number of the RSA key as the shortest big-endian byte string, the form that a JWK's
// `n` and `e` are encoded from. The exponent 65537 gives the three bytes 01 00 01. `bn` starts
// null so that OpenSSL allocates it, and it is freed here.
std::string BigEndian(const Key& key, const char* param) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key.get(), param, &bn);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// A JWKS entry for `key`; an empty `alg` leaves the member out.
object Jwk(const Key& key, const std::string& kid, const std::string& alg = "RS256") {
  object jwk{{"kid", kid},
             {"kty", "RSA"},
             {"use", "sig"},
             {"n", Base64Url(BigEndian(key, OSSL_PKEY_PARAM_RSA_N))},
             {"e", Base64Url(BigEndian(key, OSSL_PKEY_PARAM_RSA_E))}};
  if (!alg.empty()) jwk["alg"] = alg;
  return jwk;
}

object KeySet(std::initializer_list<object> jwks) {
  boost::json::array keys;
  for (const auto& k : jwks) keys.push_back(k);
  return {{"keys", keys}};
}

// Builds the exact text that both signers sign: the encoded header, a dot and the encoded claims.
// The signature covers this text and not the JSON, so it must be used unchanged in the finished
// token.
std::string SigningInput(const object& header, const object& claims) {
  return Base64Url(boost::json::serialize(header)) + "." + Base64Url(boost::json::serialize(claims));
}

// Signs with RSA and SHA-256 whatever the header says. Tests rely on that to put a sound RS256
// signature under a header that claims `none` or `RS512`.
std::string SignRs256(const Key& key, const object& header, const object& claims) {
  auto input = SigningInput(header, claims);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t len = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
  // The null output buffer makes this call report only the size needed; the second call then
  // writes the signature.
  EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  sig.resize(len);
  return input + "." + Base64Url(sig);
}

// Uses HMAC with SHA-256 whatever `alg` the header names. The secret may be any text, so a public
// key's PEM can serve as one.
std::string SignHs256(const std::string& secret, const object& header, const object& claims) {
  auto input = SigningInput(header, claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return input + "." + Base64Url(std::string(reinterpret_cast<char*>(mac), len));
}

std::string PublicPem(const Key& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  // `data` points into memory owned by the BIO, so it is not freed here and is copied into the
  // result before the BIO goes.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `exp` lies five minutes ahead, so the token stays valid while a test runs. `sub` is a JSON
// value, not a string, so that tests can pass a number or an empty text.
object Claims(boost::json::value sub = "user-1") { return {{"sub", sub}, {"exp", Now() + 300}, {"iat", Now()}}; }

object Header(const std::string& kid, const std::string& alg = "RS256") {
  return {{"alg", alg}, {"typ", "JWT"}, {"kid", kid}};
}

// Three keys: the realm's, a second one the realm also publishes without an algorithm, and one
// of another realm.
class TokenVerifierTest : public testing::Test {
 protected:
  // RSA key generation is slow, so the keys are made once for the suite. The tests share them and
  // must not change them.
  static void SetUpTestSuite() {
    realm_key_ = NewRsaKey();
    no_alg_key_ = NewRsaKey();
    other_key_ = NewRsaKey();
  }
  static void TearDownTestSuite() { realm_key_ = no_alg_key_ = other_key_ = nullptr; }

  // `other_key_` is left out on purpose here: a token signed with it must fail until a test
  // publishes that key itself.
  static object RealmKeys() { return KeySet({Jwk(realm_key_, "k1"), Jwk(no_alg_key_, "k-no-alg", "")}); }
  // Signs any claims with the realm's own key, so a refusal of such a token comes from its claims
  // and not from its signature.
  std::string Good(object claims = Claims()) const { return SignRs256(realm_key_, Header("k1"), claims); }

  static inline Key realm_key_, no_alg_key_, other_key_;
};

TEST_F(TokenVerifierTest, ChecksKeyAlgorithmSignatureAndExpiry) {
  auth::TokenVerifier verifier([] { return RealmKeys(); });
  std::string good = Good();
  // Changes only the unused low bits of the signature's last character: a lenient decoder
  // reads the same bytes, so only strict decoding refuses it.
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string padded_bits = good;
  // A 2048-bit signature has 256 bytes, that is 85 groups of three and one byte left over, so its
  // last character carries 2 real bits and 4 unused ones. Flipping the lowest bit of its index
  // turns A (0) into B (1), or Q (16) into R (17), and leaves the real bits as they were.
  padded_bits.back() = alphabet[alphabet.find(padded_bits.back()) ^ 1];
  // Returns the dot-separated part `i`, counted from 0, by skipping `i` dots. For the last part
  // `find` gives `npos`, and the huge length that results makes `substr` take the rest.
  auto part = [&](int i) {
    size_t a = 0;
    for (int k = 0; k < i; ++k) a = good.find('.', a) + 1;
    return good.substr(a, good.find('.', a) - a);
  };
  // The rows pin these rules: `exp` must be a number later than the current second, so a token is
  // already refused in the second it names; the header's algorithm must be RS256 and match the one
  // published with the key, so a key without one verifies nothing; and each part must be strict
  // unpadded base64url. The row keyed with the public PEM matters because that text is no secret:
  // a verifier that let the header choose HMAC would accept a token anyone could make.
  struct Case {
    std::string name, token;
    bool valid;
  } cases[] = {
      {"good", good, true},
      {"expired", Good({{"sub", "u"}, {"exp", Now() - 1}}), false},
      {"exp now", Good({{"sub", "u"}, {"exp", Now()}}), false},
      {"exp as text", Good({{"sub", "u"}, {"exp", std::to_string(Now() + 300)}}), false},
      {"exp fractional", Good({{"sub", "u"}, {"exp", static_cast<double>(Now()) + 300.5}}), true},
      {"missing exp", SignRs256(realm_key_, Header("k1"), {{"sub", "u"}}), false},
      {"another realm's key", SignRs256(other_key_, Header("k1"), Claims()), false},
      {"unknown kid", SignRs256(other_key_, Header("other"), Claims()), false},
      {"no kid", SignRs256(realm_key_, {{"alg", "RS256"}}, Claims()), false},
      {"kid not text", SignRs256(realm_key_, {{"alg", "RS256"}, {"kid", 1}}, Claims()), false},
      {"alg none", SigningInput(Header("k1", "none"), Claims()) + ".", false},
      {"alg none with signature", SignRs256(realm_key_, Header("k1", "none"), Claims()), false},
      {"HS256 keyed with the public PEM", SignHs256(PublicPem(realm_key_), Header("k1", "HS256"), Claims()), false},
      {"HS512", SignHs256("secret", Header("k1", "HS512"), Claims()), false},
      {"alg other than the key's", SignRs256(realm_key_, Header("k1", "RS512"), Claims()), false},
      {"key without alg", SignRs256(no_alg_key_, Header("k-no-alg"), Claims()), false},
      {"tampered claims", part(0) + "." + Base64Url(R"({"sub":"admin","exp":9999999999})") + "." + part(2), false},
      {"padded part", part(0) + "=." + part(1) + "." + part(2), false},
      {"standard alphabet", part(0) + "." + part(1) + "." + part(2) + "+", false},
      {"non-zero unused bits", padded_bits, false},
      {"two parts", part(0) + "." + part(1), false},
      {"four parts", good + "." + part(2), false},
      {"empty", "", false},
      {"header not JSON", Base64Url("{kid") + "." + part(1) + "." + part(2), false},
      {"header an array", Base64Url("[1]") + "." + part(1) + "." + part(2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(verifier.Verify(c.token).has_value(), c.valid) << c.name;

  auto claims = verifier.Verify(good);
  // ASSERT, because the next line reads through the optional.
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->at("sub"), "user-1");
}

TEST_F(TokenVerifierTest, ClaimsThatAreNotAnObjectAreRefusedEvenWhenSigned) {
  // Signed by hand: the payload is a JSON array.
  std::string input = Base64Url(boost::json::serialize(Header("k1"))) + "." + Base64Url("[1,2]");
  // `SignRs256` accepts only an object as claims, so the same signing steps are repeated here for
  // an array.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // 512 bytes are more than the 256 a 2048-bit key produces, so no size query is needed. The
  // signing call puts the true length into `len`, and `sig` is then cut to it.
  size_t len = 512;
  std::string sig(len, '\0');
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, realm_key_.get());
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  sig.resize(len);
  auth::TokenVerifier verifier([] { return RealmKeys(); });
  // Key, algorithm and signature are all right, so only the shape of the payload can cause this
  // refusal.
  EXPECT_FALSE(verifier.Verify(input + "." + Base64Url(sig)));
}

TEST_F(TokenVerifierTest, SubjectComesOnlyFromAVerifiedTextSub) {
  auth::TokenVerifier verifier([] { return RealmKeys(); });
  std::string good = Good();
  // The first two rows show that the prefix is optional. A lower-case prefix or a second blank
  // stays part of the token and spoils it. A `sub` that is a number, empty or absent yields no
  // subject although the token itself verifies.
  struct Case {
    std::string name, header;
    std::optional<std::string> subject;
  } cases[] = {
      {"bearer prefix", "Bearer " + good, "user-1"},
      {"bare token", good, "user-1"},
      {"lower-case prefix", "bearer " + good, std::nullopt},
      {"two blanks", "Bearer  " + good, std::nullopt},
      {"numeric sub", "Bearer " + Good(Claims(42)), std::nullopt},
      {"empty sub", "Bearer " + Good(Claims("")), std::nullopt},
      {"no sub", "Bearer " + Good({{"exp", Now() + 300}}), std::nullopt},
      {"expired", "Bearer " + Good({{"sub", "u"}, {"exp", Now() - 10}}), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(verifier.Subject(c.header), c.subject) << c.name;
}

// Just the seven characters `Bearer ` are cut off, once and with case respected. Anything else
// comes back whole, so `Bearer` without its blank stays as it is, and `Bearer  abc` keeps its
// second blank as ` abc`.
TEST(BearerToken, DropsOnlyTheExactPrefix) {
  struct Case {
    std::string_view header, token;
  } cases[] = {
      {"Bearer abc", "abc"},
      {"Bearer  abc", " abc"},
      {"bearer abc", "bearer abc"},
      {"BEARER abc", "BEARER abc"},
      {"abc", "abc"},
      {"Bearer ", ""},
      {"Bearer", "Bearer"},
      {"", ""},
      {"Bearerabc", "Bearerabc"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::BearerToken(c.header), c.token) << c.header;
}

// A key source whose answers the test changes, counting the fetches.
struct FakeKeySource {
  std::function<object()> answer;
  // A plain int: the threaded test reads it only after joining its callers.
  int fetches = 0;
  // The returned function holds `this`, so the object must stay in place and outlive the verifier;
  // each test declares it first. The fetch is counted before `answer` runs, so one that throws
  // counts too.
  auth::TokenVerifier::KeySource Source() {
    return [this] {
      ++fetches;
      return answer();
    };
  }
};

TEST_F(TokenVerifierTest, UnknownKidFetchesTheKeysAgainAtMostOncePerGap) {
  std::string rotated = SignRs256(other_key_, Header("k2"), Claims());
  struct Case {
    std::string name;
    // The least time between two fetches. Zero lets an unknown key id fetch again at once, while
    // an hour rules that out for the whole test.
    std::chrono::seconds gap;
    bool rotated_verifies;
    int fetches;
  } cases[] = {
      {"gap passed", 0s, true, 2},
      {"within gap", 1h, false, 1},
  };
  for (const auto& c : cases) {
    FakeKeySource keys{[] { return RealmKeys(); }};
    auth::TokenVerifier verifier(keys.Source(), c.gap);
    EXPECT_TRUE(verifier.Verify(Good())) << c.name;
    EXPECT_TRUE(verifier.Verify(Good())) << c.name;  // a known kid never fetches
    // The realm now publishes `k2` as well, but the verifier still holds the older set and learns
    // of it only by fetching.
    keys.answer = [] { return KeySet({Jwk(realm_key_, "k1"), Jwk(other_key_, "k2")}); };
    EXPECT_EQ(verifier.Verify(rotated).has_value(), c.rotated_verifies) << c.name;
    // One fetch fills the cache. With no gap, `k2` causes the second; within the gap the rotated
    // token is simply refused, without an exception, because the last fetch had succeeded.
    EXPECT_EQ(keys.fetches, c.fetches) << c.name;
  }
}

// A key the realm may have added cannot be judged while its keys cannot be fetched: that is an
// error, not a refusal; keys already held still verify.
TEST_F(TokenVerifierTest, FailedFetchKeepsTheCachedKeys) {
  FakeKeySource keys{[] { return RealmKeys(); }};
  auth::TokenVerifier verifier(keys.Source(), 0s);
  ASSERT_TRUE(verifier.Verify(Good()));
  keys.answer = []() -> object { throw std::runtime_error("identity server down"); };
  // `k2` is not among the held keys, so a fetch is tried and its failure surfaces as
  // `KeysUnavailable` instead of the source's own exception.
  EXPECT_THROW(verifier.Verify(SignRs256(other_key_, Header("k2"), Claims())), auth::KeysUnavailable);
  EXPECT_EQ(keys.fetches, 2);
  // The failed fetch must not have emptied the cache: `k1` is still found there.
  EXPECT_TRUE(verifier.Verify(Good()));
}

TEST_F(TokenVerifierTest, UnreachableKeySourceIsAnErrorNotAnonymousAndIsTriedAgainAfterTheGap) {
  FakeKeySource keys{[]() -> object { throw std::runtime_error("identity server down"); }};
  auth::TokenVerifier verifier(keys.Source(), 0s);
  // An empty optional here would look like a request without a valid token, so the caller must be
  // able to tell the two apart.
  EXPECT_THROW(verifier.Subject("Bearer " + Good()), auth::KeysUnavailable);
  keys.answer = [] { return RealmKeys(); };
  EXPECT_EQ(verifier.Subject("Bearer " + Good()), "user-1");
  EXPECT_EQ(keys.fetches, 2);

  // Within the gap after a failed fetch, the failure stands without another fetch.
  FakeKeySource down{[]() -> object { throw std::runtime_error("identity server down"); }};
  auth::TokenVerifier waiting(down.Source(), 1h);
  EXPECT_THROW(waiting.Verify(Good()), auth::KeysUnavailable);
  // Unlike the gap after a successful fetch, where an unknown key id is just refused, the gap
  // after a failed one repeats the error.
  EXPECT_THROW(waiting.Verify(Good()), auth::KeysUnavailable);
  EXPECT_EQ(down.fetches, 1);
}

// What is not an RS256 token with a key id is refused on its face: no fetch, no error.
TEST_F(TokenVerifierTest, MalformedTokensNameNobodyEvenWhileTheKeysAreUnreachable) {
  FakeKeySource keys{[]() -> object { throw std::runtime_error("identity server down"); }};
  auth::TokenVerifier verifier(keys.Source(), 0s);
  std::string good = Good();
  // In order: empty, parts that do not decode to JSON, a good token without its signature, a wrong
  // algorithm, and a header without a key id.
  const std::string cases[] = {
      "",
      "abc.def.ghi",
      good.substr(0, good.rfind('.')),
      SignHs256("secret", Header("k1", "HS256"), Claims()),
      SignRs256(realm_key_, {{"alg", "RS256"}}, Claims()),
  };
  for (const auto& token : cases) EXPECT_FALSE(verifier.Verify(token)) << token;
  // Zero fetches shows that the header is judged before any key is looked for. Otherwise bad
  // tokens alone could cause traffic to the key source.
  EXPECT_EQ(keys.fetches, 0);
}

// The first requests after a start meet the first fetch: they wait for it and are judged by its
// keys, never answered as if they carried no token; when it fails, they all learn that.
TEST_F(TokenVerifierTest, CallersWaitForTheFetchInFlight) {
  for (const bool fetch_succeeds : {true, false}) {
    SCOPED_TRACE(fetch_succeeds ? "fetch succeeds" : "fetch fails");
    std::mutex mu;
    std::condition_variable changed;
    // These flags and `finished` are guarded by `mu`, and `changed` is the one signal for all of
    // them.
    bool fetching = false, release = false;
    int finished = 0;
    FakeKeySource keys{[&]() -> object {
      std::unique_lock lock(mu);
      fetching = true;
      changed.notify_all();
      // Waiting gives up `mu`, so the test and the other callers can go on while the fetch is held
      // open.
      changed.wait(lock, [&] { return release; });
      if (!fetch_succeeds) throw std::runtime_error("identity server down");
      return RealmKeys();
    }};
    // The long gap rules out a second try, so every caller has to be served by the one fetch.
    auth::TokenVerifier verifier(keys.Source(), 1h);
    constexpr int kCallers = 8;
    std::vector<std::string> outcomes(kCallers);
    // Turns each way a call can end into text: a subject, `nobody` for an answer given without a
    // verified token, or `unavailable` for the error.
    auto call = [&](int i) {
      std::string outcome;
      try {
        outcome = verifier.Subject("Bearer " + Good()).value_or("nobody");
      } catch (const auth::KeysUnavailable&) {
        outcome = "unavailable";
      }
      // Locked only after `Subject` has returned. The key source locks the same mutex on a calling
      // thread, so holding it earlier would deadlock.
      std::lock_guard lock(mu);
      outcomes[size_t(i)] = outcome;
      ++finished;
      changed.notify_all();
    };
    std::vector<std::thread> callers;
    callers.emplace_back(call, 0);
    {
      // The other callers start only once the first is inside the fetch, so they meet one in
      // flight.
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return fetching; });
    }
    for (int i = 1; i < kCallers; ++i) callers.emplace_back(call, i);
    {
      // Nobody may come back while the fetch is held; a caller that does has not waited.
      std::unique_lock lock(mu);
      // `wait_for` returns false when 300 ms pass with `finished` still 0, which is the outcome
      // wanted here.
      EXPECT_FALSE(changed.wait_for(lock, 300ms, [&] { return finished > 0; })) << "answered before the keys came";
      release = true;
    }
    changed.notify_all();
    // Joined before `outcomes` and `fetches` are read, and before the locals that the threads use
    // by reference go out of scope.
    for (auto& t : callers) t.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, fetch_succeeds ? "user-1" : "unavailable");
    EXPECT_EQ(keys.fetches, 1);
  }
}

TEST_F(TokenVerifierTest, UnusableKeyEntriesAreSkipped) {
  Key small_key(EVP_RSA_gen(1024), &EVP_PKEY_free);
  struct Case {
    std::string name;
    object jwk;
    // The key that really belongs to the entry, so each signature is genuine and a refusal can
    // only come from the entry having been skipped.
    Key signer;
  } cases[] = {
      {"use enc", Jwk(realm_key_, "k1"), realm_key_},
      {"modulus not base64url", Jwk(realm_key_, "k1"), realm_key_},
      {"not RSA", Jwk(realm_key_, "k1"), realm_key_},
      {"1024 bits", Jwk(small_key, "k1"), small_key},
  };
  // Each of the first three entries is spoiled in one member. The fourth stays intact, and its key
  // size alone makes it unusable.
  cases[0].jwk["use"] = "enc";
  cases[1].jwk["n"] = "not base64!";
  cases[2].jwk["kty"] = "EC";
  for (const auto& c : cases) {
    auth::TokenVerifier verifier([jwk = c.jwk] { return KeySet({jwk}); });
    EXPECT_FALSE(verifier.Verify(SignRs256(c.signer, Header("k1"), Claims()))) << c.name;
  }
}

}  // namespace

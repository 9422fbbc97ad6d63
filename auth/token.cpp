/*
 * Verifies RS256 bearer tokens against a cached set of RSA public keys and extracts the acting
 * user's subject. Verify splits and decodes the token, looks its key id up in the held set, and
 * asks for a refetch when the id is unknown; signature and expiry are checked after that. Key sets
 * are immutable once built and handed out by shared pointer, so a refetch can replace the current
 * one while other threads still use the old. One mutex guards the cached set and the fetch state,
 * but is released during the fetch itself.
 */
#include "auth/token.hpp"

#include "auth/paseto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <boost/json.hpp>
#include <map>
#include <vector>

#include "clients/identity_client.hpp"
#include "web/outside_call.hpp"

namespace auth {

namespace {

// Smaller RSA moduli are refused: the identity server signs with 2048 bits or more.
constexpr int kMinRsaBits = 2048;
constexpr std::string_view kRs256 = "RS256";

using PKey = std::shared_ptr<EVP_PKEY>;

std::optional<boost::json::object> ParseObject(std::string_view text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  // Broken JSON and valid JSON that is not an object end alike, as nothing.
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

const boost::json::string* StringField(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  // Null for a missing field and for one of another type. The pointer refers into obj and is valid
  // only while obj lives unchanged.
  return v ? v->if_string() : nullptr;
}

std::optional<double> NumberField(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BigNum DecodeUint(const boost::json::object& jwk, std::string_view key) {
  const auto* text = StringField(jwk, key);
  auto bytes = text ? Base64UrlDecode(*text) : std::nullopt;
  if (!bytes || bytes->empty()) return {nullptr, &BN_free};
  // The bytes are read as a big-endian number: "AQAB" decodes to 1, 0, 1, which is 65537.
  return {BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()), nullptr),
          &BN_free};
}

// The RSA public key of one JWKS entry, or null when it is not a usable signing key.
PKey RsaKey(const boost::json::object& jwk) {
  const auto* kty = StringField(jwk, "kty");
  const auto* use = StringField(jwk, "use");
  // A key without "use" is accepted; once the field is present it must be the string "sig".
  if (!kty || *kty != "RSA" || (jwk.contains("use") && (!use || *use != "sig"))) return nullptr;
  auto n = DecodeUint(jwk, "n");
  auto e = DecodeUint(jwk, "e");
  if (!n || !e) return nullptr;

  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  // The builder refers to n and e until OSSL_PARAM_BLD_to_param runs, so both must stay alive up
  // to there.
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  PKey key(raw, &EVP_PKEY_free);
  return EVP_PKEY_get_bits(key.get()) >= kMinRsaBits ? key : nullptr;
}

bool VerifyRs256(EVP_PKEY* key, std::string_view signed_text, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // EVP_DigestVerify gives 1 for a match, but 0 or a negative number otherwise; comparing with 1
  // keeps an error from counting as success. RSA keys default to PKCS #1 v1.5 padding, which RS256
  // prescribes.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
}

}  // namespace

struct TokenVerifier::KeySet {
  struct Key {
    PKey pkey;
    std::string alg;  // empty when the key set names none: then no algorithm matches it
  };
  // The transparent comparator lets Find search by string_view without building a string.
  std::map<std::string, Key, std::less<>> by_kid;

  explicit KeySet(const boost::json::object& jwks) {
    const auto* keys = jwks.if_contains("keys");
    if (!keys || !keys->is_array()) return;
    for (const auto& entry : keys->get_array()) {
      const auto* jwk = entry.if_object();
      const auto* kid = jwk ? StringField(*jwk, "kid") : nullptr;
      if (!kid) continue;
      // An entry without a usable key is skipped, and the others still load. With a repeated key
      // id emplace keeps the first.
      if (auto pkey = RsaKey(*jwk)) {
        const auto* alg = StringField(*jwk, "alg");
        by_kid.emplace(std::string(*kid), Key{std::move(pkey), alg ? std::string(*alg) : std::string()});
      }
    }
  }

  const Key* Find(std::string_view kid) const {
    auto it = by_kid.find(kid);
    return it == by_kid.end() ? nullptr : &it->second;
  }
};

std::string_view BearerToken(std::string_view header) {
  constexpr std::string_view prefix = "Bearer ";
  // "Bearer abc" gives "abc"; "bearer abc" comes back whole, and Verify then has to refuse it. The
  // result is a view into the header's own text.
  if (header.size() > 6 && header.starts_with(prefix)) header.remove_prefix(prefix.size());
  return header;
}

TokenVerifier::TokenVerifier(const clients::KeycloakConfig& keycloak, std::chrono::seconds refetch_gap)
    : TokenVerifier([&keycloak] { return keycloak.GetSigningKeys(); }, refetch_gap) {}

TokenVerifier::TokenVerifier(KeySource source, std::chrono::seconds refetch_gap, std::chrono::milliseconds fetch_wait)
    : source_(std::move(source)), refetch_gap_(refetch_gap), fetch_wait_(fetch_wait) {}

TokenVerifier::~TokenVerifier() = default;

TokenVerifier::Held TokenVerifier::CurrentKeys() const {
  std::lock_guard lock(mu_);
  // Copying the shared pointer under the lock keeps this set alive for the caller even if a
  // refetch replaces keys_ meanwhile.
  return {keys_, last_failed_};
}

TokenVerifier::Held TokenVerifier::RefetchKeys() const {
  std::unique_lock lock(mu_);
  if (fetching_) {
    // Another request is fetching: its answer is the one this caller would get. Waiting for it
    // is waiting on the identity server, so the thread does not count among the busy ones.
    const auto round = fetches_done_;
    web::OutsideCall waiting;
    // Waits for the round counter rather than for fetching_ to clear: a new fetch could set the
    // flag again before this thread wakes. A time-out is reported as unavailable, whatever the
    // last fetch gave.
    if (!fetched_.wait_for(lock, fetch_wait_, [&] { return fetches_done_ != round; })) return {keys_, true};
    return {keys_, last_failed_};
  }
  const auto now = std::chrono::steady_clock::now();
  // With a gap of 10 seconds, a fetch begun at 0 answers an unknown key id at 4 from the held set,
  // and one at 10 fetches again. The time is taken before the fetch, so failed attempts are spaced
  // out too.
  if (last_fetch_ && now - *last_fetch_ < refetch_gap_) return {keys_, last_failed_};
  last_fetch_ = now;
  fetching_ = true;
  // Fetching without the lock lets tokens with known key ids be verified through CurrentKeys
  // meanwhile.
  lock.unlock();

  std::shared_ptr<const KeySet> fresh;
  // An escaping exception would leave fetching_ set, and later callers would wait for a fetch that
  // never ends.
  try {
    fresh = std::make_shared<const KeySet>(source_());
  } catch (...) {
  }

  lock.lock();
  if (fresh) keys_ = fresh;  // a failed fetch keeps the keys held before
  last_failed_ = !fresh;
  fetching_ = false;
  ++fetches_done_;
  fetched_.notify_all();
  return {keys_, last_failed_};
}

std::optional<boost::json::object> TokenVerifier::Verify(std::string_view token) const {
  try {
    auto first = token.find('.');
    // A token without a dot passes npos on to second, so one test covers too few dots; the last
    // search catches too many.
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;

    auto header_text = Base64UrlDecode(token.substr(0, first));
    auto payload_text = Base64UrlDecode(token.substr(first + 1, second - first - 1));
    auto signature = Base64UrlDecode(token.substr(second + 1));
    if (!header_text || !payload_text || !signature) return std::nullopt;
    auto header = ParseObject(*header_text);
    if (!header) return std::nullopt;
    const auto* kid = StringField(*header, "kid");
    const auto* alg = StringField(*header, "alg");
    // The algorithm is fixed here, before a key is looked up, so the token cannot choose another
    // such as "none".
    if (!kid || !alg || *alg != kRs256) return std::nullopt;

    auto held = CurrentKeys();
    // key points into the set that held owns, so held must live until the signature is checked.
    // Replacing held below also replaces key.
    const auto* key = held.keys ? held.keys->Find(*kid) : nullptr;
    if (!key) {
      held = RefetchKeys();
      key = held.keys ? held.keys->Find(*kid) : nullptr;
      // An unknown key id is a refusal only when the realm's current keys say so.
      if (!key && held.unavailable) throw KeysUnavailable();
    }
    if (!key || key->alg != *alg) return std::nullopt;
    // The signature covers the encoded header and payload with the dot between them, exactly as
    // received, not the decoded text.
    if (!VerifyRs256(key->pkey.get(), token.substr(0, second), *signature)) return std::nullopt;

    auto claims = ParseObject(*payload_text);
    if (!claims) return std::nullopt;
    auto exp = NumberField(*claims, "exp");
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A missing or non-numeric exp is refused, and so is one equal to now: with exp 1000 the token
    // passes at 999.9 and fails at 1000.
    if (!exp || *exp <= now) return std::nullopt;
    return claims;
  } catch (const KeysUnavailable&) {
    // This handler must precede the catch-all, which would turn an unreachable identity server
    // into a refused token.
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> TokenVerifier::Subject(std::string_view bearer_header) const {
  auto claims = Verify(BearerToken(bearer_header));
  if (!claims) return std::nullopt;
  const auto* sub = StringField(*claims, "sub");
  if (!sub || sub->empty()) return std::nullopt;
  return std::string(*sub);
}

}  // namespace auth

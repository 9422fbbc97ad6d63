#pragma once
// Bearer tokens: the identity server's RS256 JWTs, verified against the realm's published keys
// before any claim is read. The token only names the acting user; a token that fails any check
// names nobody.
#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace clients {
class KeycloakConfig;
}  // namespace clients

namespace auth {

// The token in an Authorization header: the text after "Bearer " (exact case, one blank), or
// the whole text when it does not start so.
std::string_view BearerToken(std::string_view header);

// A token that cannot be judged: its key id is not among the keys held, and the realm's key set
// could not be fetched (the identity server unreachable, or no key set in its answer). Whether
// the token names a user is unknown, which is not the same as naming nobody.
struct KeysUnavailable : std::runtime_error {
  KeysUnavailable() : std::runtime_error("the identity server's signing keys could not be fetched") {}
};

class TokenVerifier {
 public:
  // Returns the realm's key set ({"keys": [...]}), or throws.
  using KeySource = std::function<boost::json::object()>;

  // How long a caller waits for a fetch that another caller has in flight, at most: longer than
  // the identity client's own time-out, so that the fetch's outcome is what decides.
  static constexpr std::chrono::seconds kFetchWait{20};

  explicit TokenVerifier(const clients::KeycloakConfig& keycloak,
                         std::chrono::seconds refetch_gap = std::chrono::seconds(10));
  // The verifier keeps a reference to the client: a temporary one would not outlive it.
  TokenVerifier(const clients::KeycloakConfig&&, std::chrono::seconds = {}) = delete;
  explicit TokenVerifier(KeySource source, std::chrono::seconds refetch_gap = std::chrono::seconds(10),
                         std::chrono::milliseconds fetch_wait = kFetchWait);
  ~TokenVerifier();

  // The claims of a compact RS256 JWS whose key id is in the realm's key set, whose algorithm
  // is that key's, whose signature holds and whose `exp` lies ahead. Nothing for a token that
  // fails any check. Throws KeysUnavailable when the key set needed to check it cannot be had;
  // a caller that finds a fetch of the keys in flight waits for it rather than judge the token
  // without them.
  std::optional<boost::json::object> Verify(std::string_view token) const;
  // The `sub` claim (a non-empty string) of the header's verified token; throws as Verify does.
  std::optional<std::string> Subject(std::string_view bearer_header) const;

 private:
  struct KeySet;
  struct Held {
    std::shared_ptr<const KeySet> keys;  // null until a fetch succeeded
    bool unavailable = false;            // the last fetch failed, or the wait for it ran out
  };
  Held CurrentKeys() const;
  // Fetches the key set again unless the last fetch was less than the gap ago, or waits for the
  // fetch in flight; returns what is held afterwards (the old set when the fetch failed).
  Held RefetchKeys() const;

  KeySource source_;
  std::chrono::seconds refetch_gap_;
  std::chrono::milliseconds fetch_wait_;
  mutable std::mutex mu_;
  mutable std::condition_variable fetched_;
  mutable std::shared_ptr<const KeySet> keys_;
  mutable bool last_failed_ = false;
  mutable bool fetching_ = false;
  mutable uint64_t fetches_done_ = 0;
  mutable std::optional<std::chrono::steady_clock::time_point> last_fetch_;
};

}  // namespace auth

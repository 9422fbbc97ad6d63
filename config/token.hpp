#pragma once
// Bearer tokens: the identity server's RS256 JWTs, verified against the realm's published keys
// before any claim is read. The token only names the acting user; a token that fails any check
// names nobody.
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace config {
class KeycloakConfig;
}

namespace auth {

// The token in an Authorization header: the text after "Bearer " (exact case, one blank), or
// the whole text when it does not start so.
std::string_view BearerToken(std::string_view header);

class TokenVerifier {
 public:
  // Returns the realm's key set ({"keys": [...]}), or throws.
  using KeySource = std::function<boost::json::object()>;

  explicit TokenVerifier(const config::KeycloakConfig& keycloak,
                         std::chrono::seconds refetch_gap = std::chrono::seconds(10));
  // The verifier keeps a reference to the client: a temporary one would not outlive it.
  TokenVerifier(const config::KeycloakConfig&&, std::chrono::seconds = {}) = delete;
  explicit TokenVerifier(KeySource source, std::chrono::seconds refetch_gap = std::chrono::seconds(10));
  ~TokenVerifier();

  // The claims of a compact RS256 JWS whose key id is in the realm's key set, whose algorithm
  // is that key's, whose signature holds and whose `exp` lies ahead. Nothing otherwise; never
  // throws.
  std::optional<boost::json::object> Verify(std::string_view token) const;
  // The `sub` claim (a non-empty string) of the header's verified token.
  std::optional<std::string> Subject(std::string_view bearer_header) const;

 private:
  struct KeySet;
  std::shared_ptr<const KeySet> CachedKeys() const;
  // Fetches the key set again unless the last fetch was less than the gap ago; returns the set
  // held afterwards (the old one when the fetch failed or was not allowed).
  std::shared_ptr<const KeySet> RefetchKeys() const;

  KeySource source_;
  std::chrono::seconds refetch_gap_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const KeySet> keys_;
  mutable std::optional<std::chrono::steady_clock::time_point> last_fetch_;
};

}  // namespace auth

#pragma once
// The identity server's client: sign-in and refresh for users, and the admin calls that keep
// the identity accounts in step with the service's own user rows. Every call is one blocking
// HTTP exchange on its own handle (connect within 5 s, done within 15 s); the object holds
// nothing but the settings, so it may be shared by any number of threads.
//
// Failures are std::runtime_error with fixed texts that callers turn into answers. Neither the
// texts nor anything else this client does ever carries a password, token or the client secret.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/config.hpp"

namespace clients {

// The token endpoint's answer, limited to the keys the service passes on.
struct TokenResponse {
  std::string access_token, id_token;
  int64_t expires_in{}, refresh_expires_in{};
  std::string refresh_token, token_type;
  int64_t not_before_policy{};
  std::string session_state, scope;

  // Keys in the identity server's order; "not-before-policy" keeps its dashes.
  boost::json::object ToJson() const;
};

// The identity server answered and refused the grant (wrong password, unknown user, spent
// refresh token), as opposed to not answering at all; both carry "Invalid User Credentials".
// Guessing is bounded by counting the refusals only, so an outage locks nobody out.
struct CredentialsRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class KeycloakConfig {
 public:
  explicit KeycloakConfig(const config::Config& cfg);

  // Password grant for the configured client. Any failure: "Invalid User Credentials".
  TokenResponse Login(const std::string& username, const std::string& password) const;
  // Refresh grant. Any failure: "Invalid User Credentials".
  TokenResponse RefreshToken(const std::string& refresh_token) const;

  // Creates an enabled account with a verified address in group "zevlon", then sets its
  // password; returns the account's id. A failed password leaves the account in place.
  std::string CreateUser(const std::string& fullname, const std::string& email, const std::string& username,
                         const std::string& password) const;
  // Sets names, address and group "zorvi", and the user name when given.
  void UpdateUser(const std::optional<std::string>& id, const std::string& fullname, const std::string& email,
                  const std::optional<std::string>& username = {}) const;
  // A permanent (not temporary) password, set with an admin token the caller already holds.
  void SetPassword(const std::string& token, const std::string& id, const std::string& password) const;
  void SetPasswordWithoutToken(const std::string& id, const std::string& password) const;
  void DisableUser(const std::string& id) const;
  void DeleteUser(const std::string& id) const;
  // The open sessions of the configured client.
  boost::json::array GetUserSessions() const;
  // The realm's key set ({"keys": [...]}), fetched without credentials.
  boost::json::object GetSigningKeys() const;

 private:
  std::string AdminToken() const;
  std::string RealmUrl() const;  // {endpoint}/realms/{realm}
  std::string AdminUrl() const;  // {endpoint}/admin/realms/{realm}
  TokenResponse Grant(const std::string& form) const;

  config::KeycloakSettings settings_;
};

}  // namespace clients

#pragma once
// A user as a request acts with it: the account's row and its level.
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"

namespace users {

// A user with its level loaded (when the level row exists).
struct User {
  db::Users row;
  std::optional<db::UserLevels> level;
  // The record's JSON: the columns, then `user_levels`; never `temp_password`'s value. Defined
  // beside the users' table, which writes it.
  boost::json::object ToJson() const;
};

// Where the acting user is looked up: the users' store.
class AccountLookup {
 public:
  // The account (active or not) whose identity-server id is `keycloak_id`, with its level.
  virtual std::optional<User> FindByKeycloakId(const std::string& keycloak_id) = 0;

 protected:
  ~AccountLookup() = default;
};

}  // namespace users

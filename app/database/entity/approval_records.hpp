#pragma once
// The JSON of the approval records' relations. A relation that a read did not load is sent by
// its kind: a record held by value as the record of zero values, an optional record or a list as
// null.
#include <boost/json/object.hpp>

#include "app/database/entity/users.hpp"

namespace db {

// A user nested in another record: the public profile only (id, username, fullname, role,
// level, status, picture, active flag, times), in the users record's order. E-mail, phone,
// address, identity data, identity-server id, tenant and stored password never leave the service
// this way. No level is loaded for a nested user, so it carries no "user_levels" key.
boost::json::object NestedUserJson(const Users& user);

}  // namespace db

#pragma once
// The JSON of the approval records' relations. A relation that a read did not load is sent by
// its kind: a record held by value as the record of zero values, an optional record or a list as
// null.
#include <boost/json/object.hpp>

#include "app/database/entity/users.hpp"

namespace db {

// A user nested in another record: the users record's keys, in their order, without
// "temp_password", which never leaves the service this way. No level is loaded for a nested
// user, so it carries no "user_levels" key.
boost::json::object NestedUserJson(const Users& user);

}  // namespace db

#pragma once
// How the identity client reads the identity server's answers, apart from the exchange that
// fetched them.
#include <boost/json/object.hpp>
#include <string>

#include "clients/identity_client.hpp"

namespace clients {

// The token endpoint's answer read as a grant reads it: 400 or 401 is CredentialsRefused; any
// other answer but a 200 whose JSON object carries an access token is a failure ("Invalid User
// Credentials"). Absent or ill-typed keys read as empty.
TokenResponse ReadTokenAnswer(long status, const std::string& body);
// The key set ({"keys": [...]}) in the certs endpoint's answer, or throws.
boost::json::object ReadKeySetAnswer(long status, const std::string& body);

}  // namespace clients

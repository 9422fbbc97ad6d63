#pragma once
// Cross-origin resource sharing for an explicit list of origins, with credentials.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "web/context.hpp"

namespace middleware {

// Splits `allow-origins` at commas, trims blanks, drops empty entries and lower-cases each.
// Throws std::invalid_argument naming the entry for "*" (credentials can't go with a wildcard)
// or for an entry that is not exactly scheme://host[:port] with scheme http or https.
std::vector<std::string> ParseAllowOrigins(std::string_view text);

// `[middleware.cors]`. Parses the origin list at once, so a bad entry stops start-up.
web::Handler NewCors(const config::CorsConfig& cfg);

}  // namespace middleware

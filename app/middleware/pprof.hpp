#pragma once
// Read-only views of the running process under /debug/pprof/.
#include "config/config.hpp"
#include "web/context.hpp"

namespace middleware {

// `[middleware.pprof]`: serves GET /debug/pprof/ and its pages; every other request passes on.
web::Handler NewPprof(const config::SwitchConfig& cfg);

}  // namespace middleware

#pragma once
// Turns throws of non-standard types into ordinary errors.
#include "config/config.hpp"
#include "web/context.hpp"

namespace middleware {

// `[middleware.recover]`: anything thrown that is no std::exception leaves as a
// std::runtime_error (its text when it was a string, else "panic: unknown exception"), so the
// error handler answers it like any other failure.
web::Handler NewRecover(const config::SwitchConfig& cfg);

}  // namespace middleware

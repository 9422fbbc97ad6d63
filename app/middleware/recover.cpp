/*
 * Wraps everything later in the chain in one try block, so throws from earlier steps are not
 * converted; when disabled, the step just passes the request on.
 */
#include "app/middleware/recover.hpp"

#include <stdexcept>
#include <string>

namespace middleware {

web::Handler NewRecover(const config::SwitchConfig& cfg) {
  if (!cfg.enable) return [](web::Ctx& ctx) { ctx.Next(); };
  return [](web::Ctx& ctx) {
    try {
      ctx.Next();
    } catch (const std::exception&) {
      throw;  // the error handler maps these by kind
    } catch (const std::string& text) {
      throw std::runtime_error(text);
    } catch (const char* text) {
      // A std::string cannot be built from a null pointer.
      throw std::runtime_error(text ? text : "panic: unknown exception");
    } catch (...) {
      throw std::runtime_error("panic: unknown exception");
    }
  };
}

}  // namespace middleware

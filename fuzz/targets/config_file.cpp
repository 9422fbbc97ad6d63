// The configuration file loader: any text is read or refused with ConfigError, never with
// undefined behaviour in the TOML library.
#include "config/config.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    config::Config cfg = config::ParseConfigText(fuzz::Bytes(data, size));
    (void)cfg;
  } catch (const config::ConfigError& e) {
    FUZZ_CHECK(*e.what() != '\0', "a refusal without a reason");
  }
  return 0;
}

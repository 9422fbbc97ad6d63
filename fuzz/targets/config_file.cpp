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
    // Text that breaks the parser's own assumptions is refused by the parser too, naming the line.
    FUZZ_CHECK(std::string_view(e.what()) != "toml: malformed text the parser cannot read", e.what());
  }
  return 0;
}

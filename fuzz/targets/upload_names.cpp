// Upload names: whatever name a client sends, the name kept is a safe base name of valid text
// (when the name sent was text), at most 255 bytes, and it ends with the extension as sent,
// which is also the stored name's.
#include <algorithm>

#include "base/text.hpp"
#include "support/fuzz.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sent = fuzz::Bytes(data, size);
  uploads::ClientName name;
  try {
    name = uploads::ReadClientName(sent);
  } catch (const response::Error& e) {
    FUZZ_CHECK(e.code == 400, e.what());
    return 0;
  }
  const std::string& base = name.base;
  FUZZ_CHECK(base.size() <= 255, base);
  FUZZ_CHECK(base.find_first_of("/\\") == std::string::npos, base);
  FUZZ_CHECK(std::none_of(base.begin(), base.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }), base);
  FUZZ_CHECK(base != "." && base != "..", base);
  if (service::IsStorableText(sent)) FUZZ_CHECK(service::IsStorableText(base), base);
  FUZZ_CHECK(base == name.stem + "." + base.substr(base.size() - name.extension.size()), base);
  // The extension: that of the name as sent (after its last path separator, control characters
  // left out, trailing blanks and dots ignored), whatever its length, lower-cased.
  std::string visible;
  for (unsigned char c : sent.substr(sent.find_last_of("/\\") + 1))
    if (c >= 0x20 && c != 0x7f) visible += static_cast<char>(c);
  std::string_view trimmed = visible;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '.')) trimmed.remove_suffix(1);
  const std::string sent_extension = service::AsciiLower(trimmed.substr(trimmed.rfind('.') + 1));
  FUZZ_CHECK(!name.extension.empty() && name.extension == sent_extension, name.extension + " of " + std::string(sent));
  FUZZ_CHECK(std::all_of(name.extension.begin(), name.extension.end(),
                         [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }),
             name.extension);
  FUZZ_CHECK(service::AsciiLower(base.substr(base.size() - name.extension.size())) == name.extension, base);

  web::UploadedFile file{.field = "file", .filename = std::string(sent)};
  auto prepared = uploads::Prepare({&file}, uploads::Kind{.prefix = "articles/upload/"});
  const std::string& stored = prepared.at(0).stored_name;
  FUZZ_CHECK(stored.size() == 33 + name.extension.size() && stored.substr(33) == name.extension, stored);
  FUZZ_CHECK(prepared.at(0).key.starts_with("articles/upload/") && prepared.at(0).key.ends_with("/" + stored),
             prepared.at(0).key);
  return 0;
}

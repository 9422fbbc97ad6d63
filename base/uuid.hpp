#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace service {

// Reads the standard text forms of a UUID: 36 characters with hyphens, 32 hexadecimal digits,
// the hyphenated form in braces, or with the prefix "urn:uuid:"; digits in either case. Returns
// the canonical lower-case hyphenated form, or nothing when the text is no UUID.
std::optional<std::string> ParseUuid(std::string_view text);

// A random (version 4) UUID in canonical form, from the operating system's random source.
std::string NewUuid();

}  // namespace service

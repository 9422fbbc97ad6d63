#pragma once
// One-time and reset codes are kept as salted hashes: a leaked table does not hand out codes that
// are still valid, and checks compare in constant time.
#include <string>
#include <string_view>

namespace service {

// "b2$<salt hex>$<hash hex>": keyed BLAKE2b-256 of the code under a fresh random 16-byte salt.
std::string HashCode(std::string_view code);
// Whether `code` is the code behind `stored`; constant time in the hash comparison.
bool CodeMatches(std::string_view stored, std::string_view code);

}  // namespace service

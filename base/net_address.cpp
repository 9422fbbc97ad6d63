/*
 * Turns address text into IpAddress values, matches them against configured networks, and picks
 * the address a request is credited to. ParseIp sorts its input by brackets and colon count and
 * hands the bare address to ParseV4 or ParseV6; the latter folds IPv4-mapped addresses into plain
 * IPv4. The AddressSet constructor parses with the same two helpers, so Contains can compare bytes
 * within one family. ClientAddress joins these: it parses the peer, then walks the forwarded
 * entries leftwards while Contains accepts them.
 */
#include "base/net_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/text.hpp"

namespace net {
namespace {

// The five-digit limit keeps std::stoul in range: 65535 passes, 65536 does not.
bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoul(std::string(s)) <= 65535;
}

std::optional<IpAddress> ParseV4(std::string_view text) {
  IpAddress ip;
  const std::string s(text);  // inet_pton reads up to a NUL
  if (s.size() != text.size() || ::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

// A mapped IPv4 address (::ffff:a.b.c.d) becomes that IPv4 address.
std::optional<IpAddress> ParseV6(std::string_view text) {
  text = text.substr(0, text.find('%'));  // the zone names an interface, not a host
  IpAddress ip;
  ip.v6 = true;
  const std::string s(text);
  if (s.size() != text.size() || ::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, sizeof kMapped) == 0) {
    IpAddress v4;
    // The other 12 bytes stay zero, as ParseV4 leaves them, so the defaulted operator== finds both
    // spellings equal.
    std::copy_n(ip.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
  }
  return ip;
}

}  // namespace

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  text = service::TrimBlanks(text);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) return std::nullopt;
    // For "[::1]:443", close is 4, so this takes the three characters "::1".
    return ParseV6(text.substr(1, close - 1));
  }
  // An IPv6 address has at least two colons, so a single one can only set a port apart from an
  // IPv4 address.
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons == 0) return ParseV4(text);
  if (colons == 1) {
    const auto colon = text.find(':');
    if (!IsPort(text.substr(colon + 1))) return std::nullopt;
    return ParseV4(text.substr(0, colon));
  }
  return ParseV6(text);
}

AddressSet::AddressSet(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const std::string_view text = service::TrimBlanks(entry);
    const auto slash = text.find('/');
    const auto address = text.substr(0, slash);
    // Written as plain addresses: no port, no brackets.
    auto base = address.find(':') == std::string_view::npos ? ParseV4(address) : ParseV6(address);
    const int bits = base && base->v6 ? 128 : 32;
    int prefix = bits;
    if (base && slash != std::string_view::npos) {
      const auto digits = text.substr(slash + 1);
      const bool number = !digits.empty() && digits.size() <= 3 &&
                          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      // At most three digits keep std::stoi in range. A missing or malformed prefix becomes -1,
      // which the range check below rejects.
      prefix = number ? std::stoi(std::string(digits)) : -1;
      // A mapped IPv4 network (::ffff:10.0.0.0/104) is the IPv4 network it maps.
      if (!base->v6 && address.find(':') != std::string_view::npos) prefix -= 96;
    }
    if (!base || prefix < 0 || prefix > bits)
      throw std::invalid_argument("trusted-proxies: \"" + entry + "\" is neither an address nor a network");
    networks_.push_back({*base, prefix});
  }
}

bool AddressSet::Contains(const IpAddress& ip) const {
  for (const auto& net : networks_) {
    if (net.base.v6 != ip.v6) continue;
    const int whole = net.prefix / 8, rest = net.prefix % 8;
    if (!std::equal(ip.bytes.begin(), ip.bytes.begin() + whole, net.base.bytes.begin())) continue;
    const uint8_t mask = uint8_t(0xff << (8 - rest));
    // Testing rest first matters for a /128: whole is then 16, one past the last byte.
    if (rest == 0 || (ip.bytes[size_t(whole)] & mask) == (net.base.bytes[size_t(whole)] & mask)) return true;
  }
  return false;
}

std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwarded_for,
                          const AddressSet& trusted_proxies) {
  auto nearest = ParseIp(peer);
  // A peer that is no IP address is returned as text, and the forwarded entries are not consulted.
  if (!nearest) return std::string(service::TrimBlanks(peer));
  if (!trusted_proxies.Contains(*nearest)) return nearest->ToString();
  // Right to left over one list made of every header line.
  for (auto value = forwarded_for.rbegin(); value != forwarded_for.rend(); ++value) {
    std::string_view rest = *value;
    while (true) {
      const auto comma = rest.rfind(',');
      const auto entry = service::TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      // Empty entries, as in "a,,b", are skipped and do not end the walk.
      if (!entry.empty()) {
        auto ip = ParseIp(entry);
        if (!ip) return nearest->ToString();
        if (!trusted_proxies.Contains(*ip)) return ip->ToString();
        nearest = ip;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  // Every hop is a trusted proxy: the request started at the first of them.
  return nearest->ToString();
}

}  // namespace net

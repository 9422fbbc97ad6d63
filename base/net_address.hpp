#pragma once
// The client's address, told apart from what a client may write about itself. The address is the
// connection's peer, unless that peer is one of the configured trusted proxies: then it is the
// right-most X-Forwarded-For entry that is not itself a trusted proxy. Each proxy appends the
// address it received the request from, so every entry to the left of that one may be anything
// the client chose to send.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// An IPv4 or IPv6 address; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is its IPv4 address.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first 4
  // The usual text: dotted decimal, or IPv6 in its shortest lower-case form.
  std::string ToString() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The address written in `text`, blanks around it dropped: "a.b.c.d" or "a.b.c.d:port", an IPv6
// address whole (a zone such as "%eth0" dropped), "[v6]" or "[v6]:port" (without the brackets a
// port cannot be told from the address's last group). Nothing for anything else: host names,
// "unknown", stray text.
std::optional<IpAddress> ParseIp(std::string_view text);

// Addresses and networks: "192.0.2.10", "10.0.0.0/8", "2001:db8::1", "2001:db8::/32".
class AddressSet {
 public:
  AddressSet() = default;
  // Throws std::invalid_argument naming the first entry that is neither an address nor a network.
  explicit AddressSet(const std::vector<std::string>& entries);
  bool Contains(const IpAddress& ip) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    IpAddress base;
    int prefix = 0;  // leading bits that must match
  };
  std::vector<Network> networks_;
};

// The rule above. `forwarded_for`: every X-Forwarded-For value in the order received (several
// header lines make one list). An entry that is no address ends the walk: what stands left of it
// cannot be told apart from the client's own text, so the nearest trusted hop is the answer.
std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwarded_for,
                          const AddressSet& trusted_proxies);

}  // namespace net

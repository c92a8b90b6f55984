#pragma once
// Address-family checks of the leak tests: numeric addresses only, no name is
// ever resolved.
#include <string>

#include "core/models/leak_detection_models.h"

namespace nelvo {

class LeakIpAddress {
 public:
  // The trimmed text parses as an address of that family (dotted IPv4, or an
  // IPv6 text form); `dns` matches nothing.
  static bool matchesFamily(const std::string& text, LeakType type);
  static bool isIpv4(const std::string& text) { return matchesFamily(text, LeakType::ipv4); }
  static bool isIpv6(const std::string& text) { return matchesFamily(text, LeakType::ipv6); }
  // The trimmed text is an IPv4 address that a public echo service can see
  // as a machine's own: no block of the IANA IPv4 special-purpose address
  // registry holds it (this network, private, shared 100.64/10, loopback,
  // link-local, protocol assignments, documentation, benchmarking, the
  // anycast relay and AS112 blocks, reserved 240/4 and the broadcast
  // address), nor multicast 224/4.
  static bool isPublicUnicastIpv4(const std::string& text);
  // Both texts parse and name the same address ("2001:db8::1" equals
  // "2001:DB8:0::1").
  static bool sameAddress(const std::string& a, const std::string& b);
};

}  // namespace nelvo

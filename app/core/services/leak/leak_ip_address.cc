#include "core/services/leak/leak_ip_address.h"

#include <gio/gio.h>

#include <cstdint>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// The parsed address, or null when the trimmed text is no numeric address.
// The whole text counts: one with a NUL byte inside is no address, even when
// the part before the NUL is.
GInetAddress* parseLeakAddress(const std::string& text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return nullptr;
  return g_inet_address_new_from_string(trimmed.c_str());
}

struct Ipv4Block {
  std::uint32_t network;
  int prefix;
};

constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// IPv4 addresses a public echo service never sees as a machine's own: the
// blocks of the IANA IPv4 special-purpose address registry, and multicast.
constexpr Ipv4Block kNonPublicIpv4[] = {
    {ipv4(0, 0, 0, 0), 8},         // "this network"
    {ipv4(10, 0, 0, 0), 8},        // private
    {ipv4(100, 64, 0, 0), 10},     // shared address space
    {ipv4(127, 0, 0, 0), 8},       // loopback
    {ipv4(169, 254, 0, 0), 16},    // link-local
    {ipv4(172, 16, 0, 0), 12},     // private
    {ipv4(192, 0, 0, 0), 24},      // IETF protocol assignments
    {ipv4(192, 0, 2, 0), 24},      // documentation (TEST-NET-1)
    {ipv4(192, 31, 196, 0), 24},   // AS112 anycast
    {ipv4(192, 52, 193, 0), 24},   // AMT relay anycast
    {ipv4(192, 88, 99, 0), 24},    // 6to4 relay anycast (deprecated)
    {ipv4(192, 168, 0, 0), 16},    // private
    {ipv4(192, 175, 48, 0), 24},   // AS112 direct delegation
    {ipv4(198, 18, 0, 0), 15},     // benchmarking
    {ipv4(198, 51, 100, 0), 24},   // documentation (TEST-NET-2)
    {ipv4(203, 0, 113, 0), 24},    // documentation (TEST-NET-3)
    {ipv4(224, 0, 0, 0), 4},       // multicast
    {ipv4(240, 0, 0, 0), 4},       // reserved, the broadcast address included
};

}  // namespace

bool LeakIpAddress::matchesFamily(const std::string& text, LeakType type) {
  if (type == LeakType::dns) return false;
  GInetAddress* address = parseLeakAddress(text);
  if (!address) return false;
  const GSocketFamily family = g_inet_address_get_family(address);
  g_object_unref(address);
  return type == LeakType::ipv4 ? family == G_SOCKET_FAMILY_IPV4 : family == G_SOCKET_FAMILY_IPV6;
}

bool LeakIpAddress::isPublicUnicastIpv4(const std::string& text) {
  GInetAddress* address = parseLeakAddress(text);
  if (!address) return false;
  bool isPublic = false;
  if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
    const guint8* b = g_inet_address_to_bytes(address);
    const std::uint32_t value = ipv4(b[0], b[1], b[2], b[3]);
    isPublic = true;
    for (const auto& block : kNonPublicIpv4) {
      const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
      if ((value & mask) == block.network) isPublic = false;
    }
  }
  g_object_unref(address);
  return isPublic;
}

bool LeakIpAddress::sameAddress(const std::string& a, const std::string& b) {
  GInetAddress* first = parseLeakAddress(a);
  GInetAddress* second = parseLeakAddress(b);
  const bool same = first && second && g_inet_address_equal(first, second);
  if (first) g_object_unref(first);
  if (second) g_object_unref(second);
  return same;
}

}  // namespace nelvo

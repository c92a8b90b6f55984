#include "core/services/leak/leak_ip_address.h"

#include <gio/gio.h>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// The parsed address, or null when the trimmed text is no numeric address.
GInetAddress* parseLeakAddress(const std::string& text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return nullptr;
  return g_inet_address_new_from_string(trimmed.c_str());
}

}  // namespace

bool LeakIpAddress::matchesFamily(const std::string& text, LeakType type) {
  if (type == LeakType::dns) return false;
  GInetAddress* address = parseLeakAddress(text);
  if (!address) return false;
  const GSocketFamily family = g_inet_address_get_family(address);
  g_object_unref(address);
  return type == LeakType::ipv4 ? family == G_SOCKET_FAMILY_IPV4 : family == G_SOCKET_FAMILY_IPV6;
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

#pragma once
// The AdGuard DNS preference.
#include <optional>

namespace nelvo {

// Marker: the DNS override in force while AdGuard DNS is on.
struct DnsConfig {};

class AdguardDnsSettings {
 public:
  static constexpr const char* kKey = "adguard_dns_enabled";
  static constexpr const char* kLegacyKey = "adguard_dns_test_enabled";

  static bool isEnabled();
  static void setEnabled(bool enabled);
  static std::optional<DnsConfig> activeVpnDnsOverride();
  static DnsConfig dnsConfig() { return DnsConfig{}; }
};

}  // namespace nelvo

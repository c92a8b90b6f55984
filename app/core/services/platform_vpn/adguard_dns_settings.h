#pragma once
// The AdGuard DNS preference.
#include <optional>

namespace nelvo {

namespace platform {
class Preferences;
}

// Marker: the DNS override in force while AdGuard DNS is on.
struct DnsConfig {};

class AdguardDnsSettings {
 public:
  static constexpr const char* kKey = "adguard_dns_enabled";
  static constexpr const char* kLegacyKey = "adguard_dns_test_enabled";

  // The choice kept in `prefs`.
  static bool isEnabled(platform::Preferences& prefs);
  static void setEnabled(platform::Preferences& prefs, bool enabled);
  static std::optional<DnsConfig> activeVpnDnsOverride(platform::Preferences& prefs);
  static DnsConfig dnsConfig() { return DnsConfig{}; }
};

}  // namespace nelvo

/*
 * Reads and writes the AdGuard DNS choice in preferences, moving a legacy true to the current key
 * on first read.
 */
#include "core/services/platform_vpn/adguard_dns_settings.h"

#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"

namespace nelvo {

bool AdguardDnsSettings::isEnabled(platform::Preferences& prefs) {
  // Once the current key exists it decides alone, even when it holds false, so a leftover legacy
  // true cannot turn the setting back on.
  if (prefs.containsKey(kKey)) return prefs.getBool(kKey).value_or(false);
  const bool legacy = prefs.getBool(kLegacyKey).value_or(false);
  if (legacy) {
    prefs.setBool(kKey, true);
    prefs.remove(kLegacyKey);
  }
  return legacy;
}

void AdguardDnsSettings::setEnabled(platform::Preferences& prefs, bool enabled) {
  prefs.setBool(kKey, enabled);
  prefs.remove(kLegacyKey);
  AppLogger::info(std::string("AdGuard DNS ") + (enabled ? "enabled" : "disabled"), "dns");
}

std::optional<DnsConfig> AdguardDnsSettings::activeVpnDnsOverride(platform::Preferences& prefs) {
  if (isEnabled(prefs)) return DnsConfig{};
  return std::nullopt;
}

}  // namespace nelvo

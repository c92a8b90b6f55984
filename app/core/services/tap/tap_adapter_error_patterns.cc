/*
 * Tells whether an error text concerns the virtual adapter by searching it for a fixed list of
 * phrases.
 */
#include "core/services/tap/tap_adapter_error_patterns.h"

namespace nelvo {

const std::array<std::string_view, 28>& TapAdapterErrorPatterns::phrases() {
  // The size must match the entries: a missing one would leave an empty view, which is found in
  // every message. Static storage keeps the returned reference valid.
  static constexpr std::array<std::string_view, 28> kPhrases = {
      "tap adapter",          "tap driver",           "tap device",           "tap-windows",
      "tap0901",              "tun/tap",              "notified tap-windows driver", "network adapter",
      "virtual adapter",      "adapter not found",    "no adapter",           "interface not found",
      "network interface",    "device not found",     "cannot open",          "access denied",
      "cannot open tun/tap dev", "tun/tap device",    "permission denied",    "0xe0000203",
      "driver not found",     "driver not available", "driver not installed", "tapctl.exe not found",
      "vpn network error",    "connection failed",    "initialization failed", "setup failed"};
  return kPhrases;
}

bool TapAdapterErrorPatterns::matchesErrorMessage(const std::string& message) {
  // Any phrase anywhere in the text is enough, so "tls: connection failed" matches too.
  for (auto p : phrases())
    if (message.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace nelvo

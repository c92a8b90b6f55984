/*
 * Turns a connection state into a word, a colour and an in-progress answer, and a byte count held
 * as text into a short readable size. The functions keep no state and do not call one another, so
 * their order of use is free. Each state function groups the states in its own way, so a new state
 * has to be placed in each one.
 */
#include "ui/screens/vpn_status/vpn_status_display_utils.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"

namespace nelvo {

using S = VpnConnectionState;

std::string VpnStatusDisplayUtils::getStateDisplayText(const AppLocalizations& l, VpnConnectionState state) {
  switch (state) {
    case S::disconnected: return l.disconnected();
    case S::preparing: return l.preparing();
    case S::waitingConnection: return l.waitingForConnection();
    case S::connecting: return l.connecting();
    case S::authenticating: return l.authenticating();
    case S::connected: return l.connected();
    case S::disconnecting: return l.disconnecting();
    case S::paused: return l.paused();
    case S::error: return l.error();
    case S::unknown: return l.unknown();
  }
  return l.unknown();
}

platform::Color VpnStatusDisplayUtils::statusColorForState(VpnConnectionState state) {
  switch (state) {
    case S::connected:
    case S::paused: return PremiumUiTokens::kSuccessGreen;
    case S::connecting:
    case S::preparing:
    case S::waitingConnection:
    case S::authenticating: return PremiumUiTokens::kAttentionAmber;
    case S::error: return PremiumUiTokens::kDestructiveRed;
    default: return kIdleSlate;
  }
}

// Paused belongs here although statusColorForState gives it the green of connected, so neither
// answer can be derived from the other.
bool VpnStatusDisplayUtils::isConnectingState(VpnConnectionState state) {
  return state == S::connecting || state == S::preparing || state == S::waitingConnection ||
         state == S::authenticating || state == S::paused;
}

std::string VpnStatusDisplayUtils::formatBytes(const std::string& bytes) {
  const std::optional<std::int64_t> parsed = text::parseInt64(bytes);
  if (!parsed) return bytes;
  const std::int64_t n = *parsed;
  // Negative counts also end here, so "-5" gives "-5 B".
  if (n < 1024) return std::to_string(n) + " B";
  struct Step {
    std::int64_t below;
    double unit;
    const char* name;
  };
  static constexpr std::array<Step, 3> kSteps{{{1048576, 1024.0, " KB"},
                                               {1073741824, 1048576.0, " MB"},
                                               {INT64_MAX, 1073741824.0, " GB"}}};
  for (const Step& step : kSteps) {
    // With "1536" the first step fits: 1536 / 1024 gives "1.5 KB". The INT64_MAX test lets the GB
    // step take whatever is left, even INT64_MAX itself, so the loop returns before it runs out of
    // steps.
    if (n >= step.below && step.below != INT64_MAX) continue;
    char text[64];
    // to_chars ignores the process locale: the decimal point stays a point.
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(n) / step.unit,
                                       std::chars_format::fixed, 1);
    return std::string(text, written.ptr) + step.name;
  }
  return bytes;
}

}  // namespace nelvo

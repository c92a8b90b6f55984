#pragma once
// The words, colours and byte texts of the VPN status page: one table per
// use of the connection state.
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/ui/color.h"

namespace nelvo {

class AppLocalizations;

class VpnStatusDisplayUtils {
 public:
  // The colour of the states that are neither good, nor in progress, nor failed.
  static constexpr platform::Color kIdleSlate{0xFF64748Bu};

  static std::string getStateDisplayText(const AppLocalizations& l, VpnConnectionState state);
  static platform::Color statusColorForState(VpnConnectionState state);
  // A tunnel is being set up, or is held (paused).
  static bool isConnectingState(VpnConnectionState state);
  // A byte count given as decimal text, with one decimal in B, KB, MB or GB
  // (binary steps); a text that is no whole number comes back as it is.
  static std::string formatBytes(const std::string& bytes);
};

}  // namespace nelvo

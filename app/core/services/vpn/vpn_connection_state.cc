#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

std::string nameOf(VpnConnectionState state) {
  switch (state) {
    case VpnConnectionState::disconnected: return "disconnected";
    case VpnConnectionState::preparing: return "preparing";
    case VpnConnectionState::waitingConnection: return "waitingConnection";
    case VpnConnectionState::connecting: return "connecting";
    case VpnConnectionState::authenticating: return "authenticating";
    case VpnConnectionState::connected: return "connected";
    case VpnConnectionState::disconnecting: return "disconnecting";
    case VpnConnectionState::paused: return "paused";
    case VpnConnectionState::error: return "error";
    case VpnConnectionState::unknown: return "unknown";
  }
  return "unknown";
}

std::string toString(VpnConnectionState state) { return "VpnConnectionState." + nameOf(state); }

int indexOf(VpnConnectionState state) { return static_cast<int>(state); }

std::optional<VpnConnectionState> vpnConnectionStateFromIndex(int index) {
  if (index < 0 || index > 9) return std::nullopt;
  return static_cast<VpnConnectionState>(index);
}

bool isTunnelSetUpState(VpnConnectionState state) {
  return state == VpnConnectionState::preparing || state == VpnConnectionState::waitingConnection ||
         state == VpnConnectionState::connecting || state == VpnConnectionState::authenticating;
}

}  // namespace nelvo

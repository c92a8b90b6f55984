#pragma once
// The application's connection state. The index of each value is what the
// persisted state stores, so the order never changes.
#include <optional>
#include <string>

namespace nelvo {

enum class VpnConnectionState {
  disconnected = 0,
  preparing = 1,
  waitingConnection = 2,
  connecting = 3,
  authenticating = 4,
  connected = 5,
  disconnecting = 6,
  paused = 7,
  error = 8,
  unknown = 9,
};

// "VpnConnectionState.connected" and so on (event metadata and logs).
std::string toString(VpnConnectionState state);
// The value's own name ("connected").
std::string nameOf(VpnConnectionState state);
int indexOf(VpnConnectionState state);
// Preparing, waitingConnection, connecting or authenticating: a tunnel is
// being set up.
bool isTunnelSetUpState(VpnConnectionState state);
// The value of a persisted index; none outside 0..9.
std::optional<VpnConnectionState> vpnConnectionStateFromIndex(int index);

}  // namespace nelvo

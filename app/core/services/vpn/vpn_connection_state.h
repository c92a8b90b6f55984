#pragma once
// The application's connection state, and the engine's stage beneath it.
// The index of each connection state is what the persisted state stores, so
// the order never changes.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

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

// The engine's stage, as the tunnel engine reports it and the state machine
// keeps it. Made once, where the engine's words arrive; everything above
// works with the value. `unknown` is a word the engine sent that is not a
// stage (the state machine applies it as an error).
enum class VpnStage {
  disconnected,
  connecting,
  connected,
  disconnecting,
  prepare,
  authenticating,
  waitConnection,
  error,
  reconnect,
  noConnection,
  denied,
  paused,
  unknown,
};

// The engine's own word for a stage ("wait_connection"), the text logs,
// events and the persisted state carry.
const std::string& vpnStageWord(VpnStage stage);
// The stage an exact engine word names (no trimming or case folding); none
// for any other text.
std::optional<VpnStage> vpnStageFromWord(std::string_view word);
// Prepare, waiting, authenticating, connecting or reconnect: the engine is
// setting a tunnel up.
bool isConnectingStage(VpnStage stage);
// Disconnected, no connection, error or denied: no tunnel and none coming.
bool isTerminalDisconnectedStage(VpnStage stage);
// Connected or paused: a tunnel stands.
bool isTunnelUpStage(VpnStage stage);
// Writes the word (test failure messages).
std::ostream& operator<<(std::ostream& out, VpnStage stage);

}  // namespace nelvo

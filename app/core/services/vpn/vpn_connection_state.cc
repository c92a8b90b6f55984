/*
 * Converts the connection state and the engine stage to and from text or numbers, and sorts their
 * values into groups. The connection state uses a switch for its name and plain casts for its
 * index, while the stage uses one word table that is searched in both directions. No function
 * changes shared data, so they can be called in any order.
 */
#include "core/services/vpn/vpn_connection_state.h"

#include <array>
#include <ostream>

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
  // Reached only by a value that matches no enumerator, such as one cast from a stray integer.
  return "unknown";
}

std::string toString(VpnConnectionState state) { return "VpnConnectionState." + nameOf(state); }

int indexOf(VpnConnectionState state) { return static_cast<int>(state); }

std::optional<VpnConnectionState> vpnConnectionStateFromIndex(int index) {
  // The upper bound must follow the enum's last value: 9 gives unknown, while 10 gives none
  // instead of a cast to a nameless state.
  if (index < 0 || index > 9) return std::nullopt;
  return static_cast<VpnConnectionState>(index);
}

bool isTunnelSetUpState(VpnConnectionState state) {
  return state == VpnConnectionState::preparing || state == VpnConnectionState::waitingConnection ||
         state == VpnConnectionState::connecting || state == VpnConnectionState::authenticating;
}

namespace {

struct StageWord {
  VpnStage stage;
  std::string word;
};

// The one table between a stage and the engine's word for it.
const std::array<StageWord, 13>& stageWords() {
  // The unknown row must stay last, because vpnStageWord falls back to the final row. The table is
  // static, so the word references handed out stay valid after the call returns.
  static const std::array<StageWord, 13> kWords = {{
      {VpnStage::disconnected, "disconnected"},
      {VpnStage::connecting, "connecting"},
      {VpnStage::connected, "connected"},
      {VpnStage::disconnecting, "disconnecting"},
      {VpnStage::prepare, "prepare"},
      {VpnStage::authenticating, "authenticating"},
      {VpnStage::waitConnection, "wait_connection"},
      {VpnStage::error, "error"},
      {VpnStage::reconnect, "reconnect"},
      {VpnStage::noConnection, "no_connection"},
      {VpnStage::denied, "denied"},
      {VpnStage::paused, "paused"},
      {VpnStage::unknown, "unknown"},
  }};
  return kWords;
}

}  // namespace

const std::string& vpnStageWord(VpnStage stage) {
  for (const auto& entry : stageWords())
    if (entry.stage == stage) return entry.word;
  return stageWords().back().word;
}

std::optional<VpnStage> vpnStageFromWord(std::string_view word) {
  // The unknown row is skipped, so the text "unknown" gives none and that one stage does not
  // survive a round trip through its word. "wait_connection" gives waitConnection.
  for (const auto& entry : stageWords())
    if (entry.stage != VpnStage::unknown && entry.word == word) return entry.stage;
  return std::nullopt;
}

bool isConnectingStage(VpnStage stage) {
  switch (stage) {
    case VpnStage::connecting:
    case VpnStage::prepare:
    case VpnStage::waitConnection:
    case VpnStage::authenticating:
    case VpnStage::reconnect: return true;
    // Disconnecting lands here and in the default of isTerminalDisconnectedStage, so it belongs to
    // neither group.
    default: return false;
  }
}

bool isTerminalDisconnectedStage(VpnStage stage) {
  switch (stage) {
    case VpnStage::disconnected:
    case VpnStage::noConnection:
    case VpnStage::error:
    case VpnStage::denied: return true;
    default: return false;
  }
}

bool isTunnelUpStage(VpnStage stage) { return stage == VpnStage::connected || stage == VpnStage::paused; }

std::ostream& operator<<(std::ostream& out, VpnStage stage) { return out << vpnStageWord(stage); }

}  // namespace nelvo

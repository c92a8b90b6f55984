#include "core/services/vpn/vpn_state_transition.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace nelvo {

VpnConnectionState mapVpnStateToConnectionState(std::string_view stage) {
  if (stage == "prepare") return VpnConnectionState::preparing;
  if (stage == "wait_connection") return VpnConnectionState::waitingConnection;
  if (stage == "connecting" || stage == "reconnect") return VpnConnectionState::connecting;
  if (stage == "authenticating") return VpnConnectionState::authenticating;
  if (stage == "connected") return VpnConnectionState::connected;
  if (stage == "disconnecting") return VpnConnectionState::disconnecting;
  if (stage == "paused") return VpnConnectionState::paused;
  if (stage == "error") return VpnConnectionState::error;
  return VpnConnectionState::disconnected;
}

bool isValidVpnStateTransition(std::string_view from, std::string_view to) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> kTable = {
      {"disconnected", {"connecting", "prepare", "error"}},
      {"connecting", {"connected", "disconnected", "disconnecting", "prepare", "authenticating", "wait_connection", "error"}},
      {"prepare", {"prepare", "connecting", "authenticating", "wait_connection", "connected", "disconnected", "error"}},
      {"authenticating", {"connected", "wait_connection", "disconnected", "error"}},
      {"wait_connection", {"connected", "authenticating", "disconnected", "error"}},
      {"connected", {"disconnecting", "disconnected", "reconnect", "paused", "error"}},
      {"paused", {"connected", "disconnecting", "disconnected", "error"}},
      {"disconnecting", {"disconnected", "error"}},
      {"reconnect", {"connecting", "connected", "disconnected", "error"}},
      {"error", {"disconnected", "connecting", "prepare"}},
      {"no_connection", {"disconnected", "connecting", "error"}},
      {"denied", {"disconnected", "error"}},
  };
  const auto it = kTable.find(from);
  if (it == kTable.end()) return false;
  return std::find(it->second.begin(), it->second.end(), to) != it->second.end();
}

}  // namespace nelvo

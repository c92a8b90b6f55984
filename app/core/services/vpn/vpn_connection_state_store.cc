#include "core/services/vpn/vpn_connection_state_store.h"

namespace nelvo {

bool VpnConnectionSnapshot::isConnectingIntent() const {
  switch (connectionState) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::preparing:
    case VpnConnectionState::waitingConnection:
    case VpnConnectionState::authenticating: return true;
    default: return vpnState == "reconnect";
  }
}

void VpnConnectionStateStore::commit(VpnConnectionState connectionState, const std::string& previousVpnState,
                                     const std::string& vpnState) {
  VpnConnectionSnapshot next{vpnState, previousVpnState, connectionState};
  if (next == snapshot_) return;
  snapshot_ = std::move(next);
  controller_.add(snapshot_);
  notifyListeners();
}

}  // namespace nelvo

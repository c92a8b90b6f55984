#include "core/services/vpn/vpn_connection_state_store.h"

namespace nelvo {

bool VpnConnectionSnapshot::isConnectingIntent() const {
  switch (connectionState) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::preparing:
    case VpnConnectionState::waitingConnection:
    case VpnConnectionState::authenticating: return true;
    default: return stage == VpnStage::reconnect;
  }
}

void VpnConnectionStateStore::commit(VpnConnectionState connectionState, VpnStage previousStage, VpnStage stage) {
  VpnConnectionSnapshot next{stage, previousStage, connectionState};
  if (next == snapshot_) return;
  snapshot_ = std::move(next);
  controller_.add(snapshot_);
  notifyListeners();
}

}  // namespace nelvo

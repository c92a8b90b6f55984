#pragma once
// The last committed stage triple, for screens and services that watch the
// connection without holding the VPN service. Listeners run at once inside
// commit; stream subscribers get each new snapshot in a later loop turn.
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

struct VpnConnectionSnapshot {
  VpnStage stage = VpnStage::disconnected;
  VpnStage previousStage = VpnStage::disconnected;
  VpnConnectionState connectionState = VpnConnectionState::disconnected;

  // Preparing, waiting, connecting or authenticating, or the stage reconnect.
  bool isConnectingIntent() const;
  bool operator==(const VpnConnectionSnapshot&) const = default;
};

class VpnConnectionStateStore : public platform::ChangeNotifier {
 public:
  // A store of its own; the application's is AppServices::connectionStateStore().
  VpnConnectionStateStore() = default;

  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  // Records a new snapshot unless all three values equal the current ones;
  // then sends it on the stream and notifies the listeners.
  void commit(VpnConnectionState connectionState, VpnStage previousStage, VpnStage stage);
  // No replay: a subscriber sees only later commits, in commit order.
  platform::Stream<VpnConnectionSnapshot> stream() const { return controller_.stream(); }
  bool isConnected() const { return snapshot_.connectionState == VpnConnectionState::connected; }
  bool isConnectingIntent() const { return snapshot_.isConnectingIntent(); }

 private:
  VpnConnectionSnapshot snapshot_;
  platform::StreamController<VpnConnectionSnapshot> controller_;
};

}  // namespace nelvo

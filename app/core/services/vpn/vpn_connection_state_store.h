#pragma once
// The last committed connection state, for screens and services that watch
// the connection without holding the VPN service: the stage triple and what
// the screens show beside it. Listeners run at once inside commit; stream
// subscribers get each new snapshot in a later loop turn, and stage
// subscribers each announced stage.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

struct VpnRuntimeState;

struct VpnConnectionSnapshot {
  VpnStage stage = VpnStage::disconnected;
  VpnStage previousStage = VpnStage::disconnected;
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  // How many stage changes have been announced. Each applied stage counts,
  // and so does a failure announced for the stage that stands: a stage that
  // comes again (a synchronisation finding "disconnected" once more) is a
  // commit of its own although the triple stays.
  std::uint64_t stageAnnouncements = 0;
  std::optional<Server> connectedServer;
  bool isConnecting = false;
  bool isDisconnecting = false;
  bool isSwitchingServer = false;
  std::optional<std::string> switchTargetServerId;
  std::optional<std::string> lastDisconnectOrigin;
  bool isInitialized = false;
  bool isInitialSyncComplete = false;
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;

  // What the screens read of the runtime state; stageAnnouncements stays 0.
  static VpnConnectionSnapshot of(const VpnRuntimeState& runtime);

  // Preparing, waiting, connecting or authenticating, or the stage reconnect.
  bool isConnectingIntent() const;
  // Stage, previous stage and connection state are equal.
  bool sameStageAs(const VpnConnectionSnapshot& other) const;
  // The switch target while a switch runs, none otherwise.
  std::optional<std::string> runningSwitchTarget() const;
  // Every field; the connected server with all its fields, not by id alone.
  bool operator==(const VpnConnectionSnapshot& other) const;
};

class VpnConnectionStateStore : public platform::ChangeNotifier {
 public:
  // A store of its own; the application's is AppServices::connectionStateStore().
  VpnConnectionStateStore() = default;

  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  // Records `next` unless it equals the current snapshot; then sends it on
  // the stream and notifies the listeners. The count of announcements is the
  // store's: the one in `next` is ignored.
  void commit(VpnConnectionSnapshot next);
  // Records `next` as a new stage announcement: a commit even when nothing
  // else changed.
  void announceStage(VpnConnectionSnapshot next);
  // A stage change named by its triple alone (tools and tests that drive
  // the screens): the rest of the snapshot stays; a triple equal to the
  // current one changes nothing, any other is announced.
  void commit(VpnConnectionState connectionState, VpnStage previousStage, VpnStage stage);
  // No replay: a subscriber sees only later commits, in commit order.
  platform::Stream<VpnConnectionSnapshot> stream() const { return controller_.stream(); }
  // Calls `onStage` once for each stage announced after this call, also one
  // that did not move; commits of the server, the flags or the counters call
  // nothing. It runs where a stream subscriber added now would, in the same
  // later loop turn and order.
  [[nodiscard]] platform::Subscription onStageAnnounced(
      std::function<void(const VpnConnectionSnapshot&)> onStage) const;
  bool isConnected() const { return snapshot_.connectionState == VpnConnectionState::connected; }
  bool isConnectingIntent() const { return snapshot_.isConnectingIntent(); }

 private:
  void record(VpnConnectionSnapshot next);

  VpnConnectionSnapshot snapshot_;
  platform::StreamController<VpnConnectionSnapshot> controller_;
};

}  // namespace nelvo

/*
 * Keeps the latest snapshot of the runtime record and publishes accepted changes to a stream and
 * to listeners. A full snapshot passed to commit is dropped when nothing differs, while an
 * announced stage raises a counter and is always published. Subscribers to stage announcements
 * compare that counter to tell them from other updates on the same stream.
 */
#include "core/services/vpn/vpn_connection_state_store.h"

#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

namespace {

// Compares only the VpnServer part and the tier, so a difference elsewhere in Server does not
// count as a change. Two empty values are equal.
bool sameServer(const std::optional<Server>& a, const std::optional<Server>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return static_cast<const VpnServer&>(*a) == static_cast<const VpnServer&>(*b) && a->tier == b->tier;
}

}  // namespace

// The announcement count is not taken from the runtime record; the store sets it before recording.
VpnConnectionSnapshot VpnConnectionSnapshot::of(const VpnRuntimeState& r) {
  VpnConnectionSnapshot s;
  s.stage = r.stage;
  s.previousStage = r.previousStage;
  s.connectionState = r.connectionState;
  s.connectedServer = r.connectedServer;
  s.isConnecting = r.isConnecting;
  s.isDisconnecting = r.isDisconnecting;
  s.isSwitchingServer = r.isSwitchingServer;
  s.switchTargetServerId = r.switchTargetServerId;
  s.lastDisconnectOrigin = r.lastDisconnectOrigin;
  s.isInitialized = r.isInitialized;
  s.isInitialSyncComplete = r.isInitialSyncComplete;
  s.bytesIn = r.bytesIn;
  s.bytesOut = r.bytesOut;
  return s;
}

bool VpnConnectionSnapshot::isConnectingIntent() const {
  switch (connectionState) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::preparing:
    case VpnConnectionState::waitingConnection:
    case VpnConnectionState::authenticating: return true;
    // A reconnect stage counts as connecting even while the connection state still says connected.
    default: return stage == VpnStage::reconnect;
  }
}

bool VpnConnectionSnapshot::sameStageAs(const VpnConnectionSnapshot& other) const {
  return stage == other.stage && previousStage == other.previousStage && connectionState == other.connectionState;
}

std::optional<std::string> VpnConnectionSnapshot::runningSwitchTarget() const {
  // Hides a target id left over after the switch flag was cleared.
  return isSwitchingServer ? switchTargetServerId : std::nullopt;
}

bool VpnConnectionSnapshot::operator==(const VpnConnectionSnapshot& o) const {
  return sameStageAs(o) && stageAnnouncements == o.stageAnnouncements && sameServer(connectedServer, o.connectedServer) &&
         isConnecting == o.isConnecting && isDisconnecting == o.isDisconnecting &&
         isSwitchingServer == o.isSwitchingServer && switchTargetServerId == o.switchTargetServerId &&
         lastDisconnectOrigin == o.lastDisconnectOrigin && isInitialized == o.isInitialized &&
         isInitialSyncComplete == o.isInitialSyncComplete && bytesIn == o.bytesIn && bytesOut == o.bytesOut;
}

void VpnConnectionStateStore::commit(VpnConnectionSnapshot next) {
  // Takes over the current count, so the caller's own value can neither fake an announcement nor
  // defeat the equality check. A stage changed by this route is published without being announced.
  next.stageAnnouncements = snapshot_.stageAnnouncements;
  if (next == snapshot_) return;
  record(std::move(next));
}

void VpnConnectionStateStore::announceStage(VpnConnectionSnapshot next) {
  // The raised count alone makes the snapshot new, so repeating an identical stage here still
  // reaches subscribers.
  next.stageAnnouncements = snapshot_.stageAnnouncements + 1;
  record(std::move(next));
}

void VpnConnectionStateStore::commit(VpnConnectionState connectionState, VpnStage previousStage, VpnStage stage) {
  VpnConnectionSnapshot next = snapshot_;
  next.stage = stage;
  next.previousStage = previousStage;
  next.connectionState = connectionState;
  // Unlike announceStage, this overload stays silent when all three values are unchanged.
  if (next.sameStageAs(snapshot_)) return;
  announceStage(std::move(next));
}

platform::Subscription VpnConnectionStateStore::onStageAnnounced(
    std::function<void(const VpnConnectionSnapshot&)> onStage) const {
  // Every snapshot on the stream carries the count of announcements made up
  // to it: a new count is a new announcement.
  auto seen = std::make_shared<std::uint64_t>(snapshot_.stageAnnouncements);
  // The count seen starts at the value held on subscribing, so earlier announcements are not
  // reported. With 4 seen, a traffic update carrying 4 is ignored and a snapshot carrying 5 is
  // passed on.
  return controller_.stream().listen([seen, onStage = std::move(onStage)](const VpnConnectionSnapshot& snapshot) {
    if (snapshot.stageAnnouncements == *seen) return;
    *seen = snapshot.stageAnnouncements;
    onStage(snapshot);
  });
}

void VpnConnectionStateStore::record(VpnConnectionSnapshot next) {
  // Stored before publishing, so a listener that reads the store finds the new snapshot.
  snapshot_ = std::move(next);
  controller_.add(snapshot_);
  notifyListeners();
}

}  // namespace nelvo

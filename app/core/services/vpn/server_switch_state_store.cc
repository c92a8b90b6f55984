/*
 * Tells whether a server switch is under way by joining three sources: the switch lock, the switch
 * events on the bus and the marks set by the user interface. The events and the interface keep
 * separate flags and targets, and a completed event clears both sets. Listeners are notified after
 * every change of these flags.
 */
#include "core/services/vpn/server_switch_state_store.h"

#include "core/events/app_event_bus.h"
#include "core/services/foundation/unified_lock_service.h"

namespace nelvo {

ServerSwitchStateStore::ServerSwitchStateStore(AppEventBus& bus, UnifiedLockService& locks)
    : locks_(locks), self_(std::make_shared<ServerSwitchStateStore*>(this)) {
  // The callbacks hold only a weak reference to self_, so an event that arrives after the store is
  // destroyed finds nothing to lock and does nothing.
  std::weak_ptr<ServerSwitchStateStore*> weak = self_;
  bus.subscribeToTypeCallback<VpnServerSwitchStartedEvent>([weak](const VpnServerSwitchStartedEvent& e) {
    if (auto self = weak.lock()) (*self)->onStarted(e);
  });
  bus.subscribeToTypeCallback<VpnServerSwitchCompletedEvent>([weak](const VpnServerSwitchCompletedEvent& e) {
    if (auto self = weak.lock()) (*self)->onCompleted(e);
  });
}

ServerSwitchStateStore::~ServerSwitchStateStore() = default;

bool ServerSwitchStateStore::isInProgress(const UnifiedLockService* locks) const {
  // A caller may pass its own lock service; otherwise the one from construction is asked.
  const UnifiedLockService& l = locks ? *locks : locks_;
  if (l.isOperationActive("switch_server")) return true;
  // uiEnded_ hides a started event: after onStarted and then setUiInProgress(false), this is false
  // although eventInProgress_ is still true.
  return uiInProgress_ || (eventInProgress_ && !uiEnded_);
}

void ServerSwitchStateStore::onStarted(const VpnServerSwitchStartedEvent& event) {
  eventInProgress_ = true;
  eventTargetServerId_ = event.to;
  notifyListeners();
}

void ServerSwitchStateStore::onCompleted(const VpnServerSwitchCompletedEvent&) {
  eventInProgress_ = false;
  eventTargetServerId_.reset();
  uiInProgress_ = false;
  uiTargetServerId_.reset();
  uiEnded_ = false;
  notifyListeners();
}

void ServerSwitchStateStore::beginUiSwitch(const std::string& targetServerId) {
  uiInProgress_ = true;
  uiTargetServerId_ = targetServerId;
  uiEnded_ = false;
  notifyListeners();
}

void ServerSwitchStateStore::setUiInProgress(bool inProgress) {
  uiInProgress_ = inProgress;
  if (inProgress) {
    uiEnded_ = false;
  } else {
    uiTargetServerId_.reset();
    uiEnded_ = true;
  }
  notifyListeners();
}

// Clears only the interface's marks; the event's flag and target are left for onCompleted.
void ServerSwitchStateStore::completeUiSwitch() {
  uiInProgress_ = false;
  uiTargetServerId_.reset();
  uiEnded_ = false;
  notifyListeners();
}

}  // namespace nelvo

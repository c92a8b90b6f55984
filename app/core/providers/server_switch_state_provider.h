#pragma once
// The change-notifying view of the switch store that the root view hands to
// the screens: it notifies its own listeners whenever the store changes.
#include "core/services/vpn/server_switch_state_store.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class ServerSwitchStateProvider : public platform::ChangeNotifier {
 public:
  explicit ServerSwitchStateProvider(ServerSwitchStateStore& store);
  ~ServerSwitchStateProvider() override;

  ServerSwitchStateStore& store() const { return *store_; }
  bool isInProgress() const { return store_->isInProgress(); }
  // Stops following the store.
  void dispose();

 private:
  ServerSwitchStateStore* store_;
  platform::ListenerHandle storeListener_;
};

}  // namespace nelvo

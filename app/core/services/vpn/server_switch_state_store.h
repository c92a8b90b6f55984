#pragma once
// Is a server switch in progress, and to which server. Combines the lock
// "switch_server", the main screen's own switch flag and the switch events on
// the event bus. Listeners run at once inside every change; the events reach
// the store through the bus's synchronous callbacks, so the publisher of a
// switch-started event already sees the switch when publish returns.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppEventBus;
class UnifiedLockService;
class VpnServerSwitchStartedEvent;
class VpnServerSwitchCompletedEvent;

class ServerSwitchStateStore : public platform::ChangeNotifier {
 public:
  // A store following `bus`; `locks` is the lock service isInProgress asks
  // when given none.
  ServerSwitchStateStore(AppEventBus& bus, UnifiedLockService& locks);
  ~ServerSwitchStateStore() override;

  // The lock "switch_server" is held in `locks` (the store's default when
  // null), or the main screen shows a switch, or a started event has had no
  // completion while the main screen has not declared its switch over.
  bool isInProgress(const UnifiedLockService* locks = nullptr) const;
  const std::optional<std::string>& eventTargetServerId() const { return eventTargetServerId_; }
  const std::optional<std::string>& uiTargetServerId() const { return uiTargetServerId_; }

  void beginUiSwitch(const std::string& targetServerId);
  void setUiInProgress(bool inProgress);
  void completeUiSwitch();

 private:
  void onStarted(const VpnServerSwitchStartedEvent& event);
  void onCompleted(const VpnServerSwitchCompletedEvent& event);

  UnifiedLockService& locks_;
  // The bus keeps its callbacks for its own life; they stop reaching a store
  // that is gone.
  std::shared_ptr<ServerSwitchStateStore*> self_;
  bool eventInProgress_ = false;
  std::optional<std::string> eventTargetServerId_;
  bool uiInProgress_ = false;
  std::optional<std::string> uiTargetServerId_;
  bool uiEnded_ = false;
};

}  // namespace nelvo

#pragma once
// The one place the rest of the system tells the kill switch about
// connection events. The kill switch is disabled as a product: the gate
// always answers false, so the event hooks do nothing; only the start-up
// removal of leftover rules runs.
#include <functional>
#include <memory>

#include "platform/async/task.h"

namespace nelvo {

// The platform VPN service's kill-switch operations, as the coordinator uses them.
class KillSwitchPlatformService {
 public:
  virtual ~KillSwitchPlatformService() = default;
  // Removes any kill-switch rules left on the system, whatever the argument.
  virtual platform::Task<void> setKillSwitchEnabled(bool enabled) = 0;
  virtual platform::Task<bool> isConnected() = 0;
  virtual platform::Task<void> reconcileKillSwitchOnConnect() = 0;
  virtual platform::Task<void> killSwitchOnDisconnectBegin() = 0;
  virtual platform::Task<void> killSwitchOnDisconnectEnd() = 0;
};

class KillSwitchCoordinator {
 public:
  static constexpr int kWatcherPolls = 60;
  static constexpr int kWatcherIntervalMs = 500;

  using ServiceProvider = std::function<std::shared_ptr<KillSwitchPlatformService>()>;

  // `platformService` gives the platform VPN service the kill-switch steps
  // go through (the program's LinuxVpnService, asked when a step runs).
  explicit KillSwitchCoordinator(ServiceProvider platformService) : defaultProvider_(std::move(platformService)) {}

  // Another source of the platform VPN service (tests). An empty provider
  // restores the one the coordinator was built with.
  void setPlatformServiceProvider(ServiceProvider provider);

  platform::Task<bool> _shouldApplyOnDisconnect();
  platform::Task<void> onVpnConnectStartedWatcher();
  platform::Task<void> onVpnConnected();
  platform::Task<void> onVpnDisconnectBegin();
  platform::Task<void> onVpnDisconnectEnd();
  platform::Task<void> onServerSelected();
  // Start-up removal of leftover rules; never fails towards its caller.
  platform::Task<void> disarmWhenProductDisabled();

  // The start-up step run after the first frame: starts the removal without
  // waiting for it.
  void startStartupRemoval();

 private:
  std::shared_ptr<KillSwitchPlatformService> service();
  platform::Task<void> _disarmLegacyRules();
  ServiceProvider defaultProvider_;
  ServiceProvider provider_;
};

}  // namespace nelvo

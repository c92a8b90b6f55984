#pragma once
// The Linux platform VPN service's kill-switch operations: the removal at
// start-up, the hooks around connect and disconnect, and the connect
// preparation that an armed kill switch needs (handshake context and the
// configuration rewrite). The platform VPN service owns one instance (the
// process-wide shared() one) and forwards its kill-switch calls to it.
//
// The kill switch is never armed in this system: only setKillSwitchEnabled
// runs, and it always removes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_applier.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_state.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_system.h"
#include "platform/async/task.h"

namespace nelvo {

class LinuxKillSwitchOperations : public KillSwitchPlatformService,
                                  public std::enable_shared_from_this<LinuxKillSwitchOperations> {
 public:
  // What the operations need from the platform VPN service that owns them.
  struct ServiceHooks {
    // The tunnel is up (the service's isConnected).
    std::function<platform::Task<bool>()> isConnected;
    // Builds the engine when it does not exist yet.
    std::function<platform::Task<void>()> ensureEngine;
    // The user's kill-switch preference (settings model).
    std::function<bool()> killSwitchPreference;
  };

  explicit LinuxKillSwitchOperations(std::shared_ptr<LinuxKillSwitchSystem> system = LinuxKillSwitchSystem::real(),
                                     LinuxKillSwitchApplier::Options applierOptions = {});

  // The process-wide instance that the platform VPN service and the
  // coordinator share.
  static std::shared_ptr<LinuxKillSwitchOperations> shared();

  void bindService(ServiceHooks hooks);
  // Takes effect for an applier not created yet.
  void setApplierOptions(LinuxKillSwitchApplier::Options options);

  // KillSwitchPlatformService
  platform::Task<void> setKillSwitchEnabled(bool enabled) override;
  platform::Task<bool> isConnected() override;
  platform::Task<void> reconcileKillSwitchOnConnect() override;
  platform::Task<void> killSwitchOnDisconnectBegin() override;
  platform::Task<void> killSwitchOnDisconnectEnd() override;

  bool isKillSwitchActive() const { return false; }
  void notifySuccess(const std::string&) {}

  // Connect preparation of an armed kill switch: lifts the rules, works out
  // and caches the handshake context, re-arms with the handshake allowed and
  // returns the configuration to start with (rewritten to the resolved
  // addresses). Only called when the coordinator's apply decision is true.
  platform::Task<std::string> prepareArmedConnect(std::string config,
                                                  std::optional<LinuxKillSwitchServerInfo> selectedServer);
  platform::Task<std::vector<std::string>> _resolveHandshakeHosts(std::vector<std::string> hosts);

  // The port the handshake uses (cached, selected server, hints, transport default).
  static int chooseHandshakePort(const std::optional<int>& cached, const std::optional<int>& selected,
                                 const std::vector<int>& hintPorts, const std::string& protocol);

  const std::shared_ptr<LinuxKillSwitchState>& state() const { return state_; }
  LinuxKillSwitchApplier& applier();

 private:
  platform::Task<void> _disarmLegacyRules();
  platform::Task<void> _reconcileWhileConnected();
  platform::Task<void> _applyLinuxKillSwitch(bool on, std::optional<bool> connectedNowParam);
  platform::Task<void> _liftKillSwitchForReconnectPrep();
  platform::Task<void> _rearmKillSwitchWhileDisconnected();
  bool preferenceOn() const;

  std::shared_ptr<LinuxKillSwitchSystem> system_;
  LinuxKillSwitchApplier::Options applierOptions_;
  std::shared_ptr<LinuxKillSwitchState> state_;
  ServiceHooks hooks_;
  std::unique_ptr<LinuxKillSwitchApplier> applier_;
};

}  // namespace nelvo

#pragma once
// The one object through which the rest of the system drives the VPN on
// Linux. It builds the engine lazily (once), maps its states to stages, hands
// out its streams, passes start, stop and force-stop through, and carries the
// kill-switch entry points (the kill switch itself is never armed).
#include <memory>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_state_mapper.h"
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/services/platform_vpn/linux/vexa_openvpn_service_initializer.h"
#include "core/services/platform_vpn/platform_vpn_service.h"

namespace nelvo {

class LinuxKillSwitchOperations;

// Also the kill-switch platform service of the coordinator: the start-up
// removal goes through here, so the engine is built before it.
class LinuxVpnService : public PlatformVpnService,
                        public KillSwitchPlatformService,
                        public std::enable_shared_from_this<LinuxVpnService> {
 public:
  static constexpr const char* kNotInitializedText = "VexaOpenVpnService is not initialized";

  // Always held by a shared_ptr.
  static std::shared_ptr<LinuxVpnService> create();
  // The process-wide instance (created on first use).
  static std::shared_ptr<LinuxVpnService> shared();
  // Hears the tunnel stop begin and end. The coordinator reaches the kill
  // switch through this service, so it is joined after both are built;
  // without one the stop has no kill-switch steps.
  void attachKillSwitchCoordinator(KillSwitchCoordinator& coordinator) { coordinator_ = &coordinator; }
  ~LinuxVpnService() override;

  platform::Task<void> startVpn(VpnConfig config) override;
  platform::Task<void> stopVpn() override;
  platform::Task<void> forceKillVpn() override;
  platform::Task<bool> isConnected() override;
  platform::Task<VpnStage> getCurrentState() override;
  platform::Stream<VpnPlatformStage> vpnStageStream() override;
  platform::Stream<VpnStatusUpdate> vpnStatusStream() override;
  platform::Task<void> refreshConnectionMetrics() override;
  platform::Task<void> restartUsageTrackingIfNeeded() override;
  void dispose() override;
  platform::Task<bool> endLeftoverTunnel() override;

  // Kill switch (never armed here: enabling and disabling both remove rules).
  platform::Task<void> setKillSwitchEnabled(bool enabled) override;
  bool isKillSwitchActive() const { return false; }
  platform::Task<void> reconcileKillSwitchOnConnect() override;
  platform::Task<void> killSwitchOnDisconnectBegin() override;
  platform::Task<void> killSwitchOnDisconnectEnd() override;
  void notifySuccess(const std::string&) {}

  // The engine once built (none before).
  std::shared_ptr<VexaOpenVpnService> engine() const { return initializer_.engine(); }
  platform::Task<std::shared_ptr<VexaOpenVpnService>> ensureEngine() { return initializer_.ensureInitialized(); }

  // Uses the given kill-switch operations instead of the process-wide ones.
  void setKillSwitchOperations(std::shared_ptr<LinuxKillSwitchOperations> ops);

 private:
  LinuxVpnService();
  std::shared_ptr<LinuxKillSwitchOperations> killSwitch();
  struct Forwarder;
  void pruneForwarders();
  static platform::Task<void> forwardStages(std::shared_ptr<LinuxVpnService> self, std::shared_ptr<Forwarder> fwd);
  static platform::Task<void> forwardStatus(std::shared_ptr<LinuxVpnService> self, std::shared_ptr<Forwarder> fwd);

  VexaOpenVpnServiceInitializer initializer_;
  VexaOpenVpnStateMapper mapper_;
  std::shared_ptr<LinuxKillSwitchOperations> killSwitch_;
  KillSwitchCoordinator* coordinator_ = nullptr;
  bool killSwitchBound_ = false;
  std::vector<std::shared_ptr<Forwarder>> forwarders_;
};

}  // namespace nelvo

#pragma once
// Watches the tunnel session's expiry: renews it silently 120 s before it
// runs out, handles the expiry itself (the account owner re-authenticates;
// a user of shared VPN credentials is disconnected, or told when no tunnel
// was up) and keeps the flags of a pending expiry notice in the preference
// store. Timers run on the monotonic clock, which stands still during a
// system suspend, so a wake-up makes it look at the expiry again against
// wall time.
#include <memory>
#include <optional>
#include <string>

#include "core/services/auth/tunnel_session_monitor.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAlertDedupe;
class AccountAuthService;
class AppEventBus;
class UnifiedVpnService;
class UserModeStore;
class VpnAuthCoordinator;
class VpnConnectionStateStore;
namespace platform {
class Preferences;
class SystemResumeWatcher;
}

class VpnTunnelSessionCoordinator : public TunnelSessionMonitor,
                                    public std::enable_shared_from_this<VpnTunnelSessionCoordinator> {
 public:
  static constexpr const char* kNoticePendingKey = "tunnel_session_expiry_notice_pending";
  static constexpr const char* kNoticeSharedKey = "tunnel_session_expiry_notice_shared";
  static constexpr const char* kReauthOkKey = "tunnel_session_expiry_reauth_ok";
  static constexpr const char* kWasConnectedKey = "tunnel_session_expiry_notice_was_connected";
  static constexpr platform::Millis kRefreshLead{120'000};

  // Renews through the account and the VPN auth coordinator, reads the
  // tunnel session of `auth`, publishes the expiry on `bus` and keeps the
  // notice flags in `preferences`; `modes` tells a shared user, `alerts`
  // silences the expiry inside an access-loss window.
  VpnTunnelSessionCoordinator(AccountAuthService& account, VpnAuthCoordinator& vpnAuth, AuthService& auth,
                              AppEventBus& bus, VpnConnectionStateStore& connectionState,
                              platform::Preferences& preferences, UserModeStore& modes, AccountAlertDedupe& alerts);
  ~VpnTunnelSessionCoordinator() override;

  void configure(std::shared_ptr<UnifiedVpnService> vpnService);

  void scheduleMonitoring(AuthService& authService) override;
  void cancelMonitoring() override;
  platform::Task<void> onTunnelSessionExpired(std::string source, bool sessionAlreadyCleared = false) override;
  // The system woke up: an expiry that passed meanwhile is handled now
  // ("schedule_past_due"); one still ahead is armed again.
  void onSystemResumed();

  bool shouldSurfaceExpiryAlert(const std::string& source, bool vpnStillActive, bool wasConnected);
  platform::Task<void> clearPendingNotice();

  // The delays the timers were armed with (none: not armed).
  const std::optional<platform::Millis>& refreshDelay() const { return refreshDelay_; }
  const std::optional<platform::Millis>& expiryDelay() const { return expiryDelay_; }
  bool isHandlingExpiry() const { return expiryInProgress_; }

 private:
  void onRefreshTimer();
  void onExpiryTimer();
  static platform::Task<void> proactiveRefresh(std::weak_ptr<VpnTunnelSessionCoordinator> self);
  platform::Task<bool> reauthenticate();
  platform::Task<bool> silentReauth();
  platform::Task<void> handleExpiry(std::string source, bool sessionAlreadyCleared);
  platform::Task<bool> isVpnSessionActive();
  void writePendingNotice(bool shared, bool wasConnected);

  void arm(std::optional<platform::TimerId>& slot, platform::Millis delay, void (VpnTunnelSessionCoordinator::*fire)());

  AccountAuthService& account_;
  VpnAuthCoordinator& vpnAuth_;
  AuthService& auth_;
  AppEventBus& bus_;
  VpnConnectionStateStore& connectionState_;
  platform::Preferences& preferences_;
  UserModeStore& modes_;
  AccountAlertDedupe& alerts_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  std::unique_ptr<platform::SystemResumeWatcher> resumeWatcher_;
  // The clock the timers were armed on (a test may swap the current one).
  platform::Clock* timerClock_ = nullptr;
  std::optional<platform::TimerId> refreshTimer_;
  std::optional<platform::TimerId> expiryTimer_;
  std::optional<platform::Millis> refreshDelay_;
  std::optional<platform::Millis> expiryDelay_;
  bool expiryInProgress_ = false;
};

}  // namespace nelvo

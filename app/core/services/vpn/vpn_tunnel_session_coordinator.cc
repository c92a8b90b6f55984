/*
 * Follows the lifetime of the tunnel session with two timers, one for an early renewal and one for
 * the expiry itself. scheduleMonitoring arms them from the expiry time; a timer, a system resume
 * or an outside caller then leads to proactiveRefresh or onTunnelSessionExpired, and a successful
 * renewal arms them anew. expiryInProgress_ keeps the two paths apart, so one expiry is handled at
 * a time. configure must be called before an expiry can be handled.
 */
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"

#include <stdexcept>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/models/wall_time.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/io/system_resume_watcher.h"

namespace nelvo {

using platform::Millis;
using platform::Task;

namespace {

// A paused tunnel counts as up, so its expiry is treated like that of a connected one.
bool connectedOrPaused(VpnConnectionState state) {
  return state == VpnConnectionState::connected || state == VpnConnectionState::paused;
}

// Clears the expiry-in-progress flag on every way out.
struct InProgress {
  // Holds a reference, so the object that owns the flag must outlive this guard.
  explicit InProgress(bool& flag) : flag_(flag) { flag_ = true; }
  ~InProgress() { flag_ = false; }
  bool& flag_;
};

}  // namespace

VpnTunnelSessionCoordinator::VpnTunnelSessionCoordinator(AccountAuthService& account, VpnAuthCoordinator& vpnAuth,
                                                         AuthService& auth, AppEventBus& bus,
                                                         VpnConnectionStateStore& connectionState,
                                                         platform::Preferences& preferences, UserModeStore& modes,
                                                         AccountAlertDedupe& alerts)
    : account_(account),
      vpnAuth_(vpnAuth),
      auth_(auth),
      bus_(bus),
      connectionState_(connectionState),
      preferences_(preferences),
      modes_(modes),
      alerts_(alerts) {}
VpnTunnelSessionCoordinator::~VpnTunnelSessionCoordinator() { cancelMonitoring(); }

// The watcher is created once; a later call only swaps the service. It holds a weak pointer, so
// the object must already be owned by a shared_ptr here, or a resume finds nothing to call.
void VpnTunnelSessionCoordinator::configure(std::shared_ptr<UnifiedVpnService> vpnService) {
  vpn_ = std::move(vpnService);
  if (!resumeWatcher_) {
    std::weak_ptr<VpnTunnelSessionCoordinator> weak = weak_from_this();
    resumeWatcher_ = std::make_unique<platform::SystemResumeWatcher>([weak] {
      if (auto self = weak.lock()) self->onSystemResumed();
    });
  }
}

// Overwrites the slot without cancelling what it held, so cancelMonitoring has to come first, as
// it does in scheduleMonitoring.
void VpnTunnelSessionCoordinator::arm(std::optional<platform::TimerId>& slot, Millis delay,
                                      void (VpnTunnelSessionCoordinator::*fire)()) {
  timerClock_ = &platform::Clock::current();
  // The destructor cancels both timers, so `this` is alive when one fires.
  slot = timerClock_->schedule(delay, [this, fire] { (this->*fire)(); });
}

void VpnTunnelSessionCoordinator::cancelMonitoring() {
  // A clock that is no longer the current one (a test's, gone) fires nothing.
  if (timerClock_ && timerClock_ == &platform::Clock::current()) {
    if (refreshTimer_) timerClock_->cancel(*refreshTimer_);
    if (expiryTimer_) timerClock_->cancel(*expiryTimer_);
  }
  // Emptied whether or not the clock could be asked to cancel: onSystemResumed takes an empty
  // expiryTimer_ to mean that nothing is being watched.
  refreshTimer_.reset();
  expiryTimer_.reset();
  refreshDelay_.reset();
  expiryDelay_.reset();
}

// Replaces the timers already armed. When the session has no expiry time, nothing is armed
// afterwards.
void VpnTunnelSessionCoordinator::scheduleMonitoring(AuthService& authService) {
  cancelMonitoring();
  auto expiresAt = authService.tunnelSessionExpiresAt();
  if (!expiresAt) return;
  auto remaining = std::chrono::duration_cast<Millis>(*expiresAt - WallTimes::now());
  // A past expiry is handled at once, but only while a session is held. Exactly zero is not past
  // due and arms an expiry timer with no delay.
  if (remaining < Millis(0)) {
    if (authService.currentSession()) platform::spawn(onTunnelSessionExpired("schedule_past_due", false));
    return;
  }
  // With 300,000 ms left the refresh is armed for 180,000 ms and the expiry for 300,000 ms. With
  // 120,000 ms or less there is no room for an early refresh and only the expiry timer is armed.
  if (remaining - kRefreshLead > Millis(0)) {
    refreshDelay_ = remaining - kRefreshLead;
    arm(refreshTimer_, *refreshDelay_, &VpnTunnelSessionCoordinator::onRefreshTimer);
  }
  expiryDelay_ = remaining;
  arm(expiryTimer_, remaining, &VpnTunnelSessionCoordinator::onExpiryTimer);
}

void VpnTunnelSessionCoordinator::onSystemResumed() {
  // Only a session that is being watched is looked at again.
  if (!expiryTimer_) return;
  AppLogger::info("System resumed: checking the tunnel session expiry", "auth");
  scheduleMonitoring(auth_);
}

void VpnTunnelSessionCoordinator::onRefreshTimer() {
  // The timer is spent, so its id is dropped before anything could try to cancel it. The expiry
  // timer stays armed as the fallback.
  refreshTimer_.reset();
  refreshDelay_.reset();
  platform::spawn(proactiveRefresh(weak_from_this()));
}

void VpnTunnelSessionCoordinator::onExpiryTimer() {
  expiryTimer_.reset();
  expiryDelay_.reset();
  platform::spawn(onTunnelSessionExpired("timer", false));
}

// With the account (or owner) session when one is held, else with the
// stored credentials; true once the new tunnel session is loaded.
Task<bool> VpnTunnelSessionCoordinator::reauthenticate() {
  auto& account = account_;
  // A saved account session may not be loaded yet, so the account is initialized and asked again
  // before falling back to the stored credentials.
  if (!account.hasBillingAuth()) co_await account.initialize();
  VpnAuthResult result;
  if (account.hasBillingAuth()) {
    result = co_await vpnAuth_.exchangeOwnerSanctumSession();
  } else {
    result = co_await vpnAuth_.authenticateWithStoredCredentialsResult();
  }
  if (!result.success) co_return false;
  // Loads the renewed session into auth_, from which callers then read the new expiry time.
  co_await auth_.initialize();
  co_return true;
}

// An exception during the renewal becomes false, so callers have one kind of failure to deal with.
Task<bool> VpnTunnelSessionCoordinator::silentReauth() {
  auto outcome = co_await platform::attempt(reauthenticate());
  co_return outcome.valueOr(false);
}

Task<void> VpnTunnelSessionCoordinator::proactiveRefresh(std::weak_ptr<VpnTunnelSessionCoordinator> weak) {
  // The strong pointer keeps the object alive across the waits below. A running expiry handling
  // does its own renewal, so this one steps aside.
  auto self = weak.lock();
  if (!self || self->expiryInProgress_) co_return;
  if (!self->auth_.currentSession()) co_return;
  const bool shared = co_await AppSessionIdentity::isSharedVpnUser(self->modes_);
  if (shared) co_return;
  const bool renewed = co_await self->silentReauth();
  // Nothing is cancelled on failure: the expiry timer still runs and leads to another try when it
  // fires.
  if (!renewed) co_return;
  co_await self->auth_.initialize();
  self->scheduleMonitoring(self->auth_);
  co_await self->clearPendingNotice();
}

Task<void> VpnTunnelSessionCoordinator::onTunnelSessionExpired(std::string source, bool sessionAlreadyCleared) {
  // A second report during the handling, for example from the timer and a caller at once, is
  // dropped.
  if (expiryInProgress_) co_return;
  auto& auth = auth_;
  if (!sessionAlreadyCleared && !auth.currentSession()) co_return;
  if (!vpn_) throw std::logic_error("VpnTunnelSessionCoordinator.configure(vpnService) must be called before use");
  // Keeps the object alive while the handling waits, when it is shared.
  auto keep = weak_from_this().lock();
  // Declared after keep and therefore destroyed before it, so the flag is cleared while the object
  // is still held.
  InProgress guard(expiryInProgress_);
  co_await handleExpiry(std::move(source), sessionAlreadyCleared);
}

Task<void> VpnTunnelSessionCoordinator::handleExpiry(std::string source, bool sessionAlreadyCleared) {
  cancelMonitoring();
  auto& auth = auth_;
  // Must be read before the disconnect below changes the state; it later decides whether the user
  // is told.
  const bool wasConnected = connectedOrPaused(vpn_->currentState().state);
  // Skipped only when the caller has already cleared the session and none is held now.
  if (!sessionAlreadyCleared || auth.currentSession()) auth.clearTunnelSession(TunnelSessionClearReason::expired);
  const bool shared = co_await AppSessionIdentity::isSharedVpnUser(modes_);
  AppLogger::info("Tunnel session expired (source=" + source + (shared ? ", shared" : ", owner") + ")", "auth");

  if (!shared) {
    const bool renewed = co_await silentReauth();
    if (renewed) {
      scheduleMonitoring(auth);
      co_await clearPendingNotice();
    }
    // A failed renewal leaves a running tunnel alone: the next connect
    // obtains a new tunnel session.
    co_return;
  }

  const bool active = co_await isVpnSessionActive();
  if (active) {
    // A failed disconnect is only logged, since the check that follows finds out whether the
    // tunnel is really down.
    auto disconnected = co_await platform::attempt(vpn_->disconnectVpn(false, std::string("session_expired")));
    if (!disconnected) AppLogger::warning("Disconnect after the tunnel session expired failed", "auth");
  }
  const bool stillActive = co_await isVpnSessionActive();
  // A tunnel that is still up gets no notice, and an older pending one is removed.
  if (stillActive) {
    co_await clearPendingNotice();
    co_return;
  }
  if (shouldSurfaceExpiryAlert(source, false, wasConnected)) {
    // Stored before the event goes out, so a listener that reads the flags can find them.
    // wasConnected is false here, as shouldSurfaceExpiryAlert turns down the other case.
    writePendingNotice(shared, wasConnected);
    bus_.publish(VpnTunnelSessionExpiredEvent(wasConnected, shared, false, source));
    co_return;
  }
  co_await clearPendingNotice();
}

// Any of three sources is enough: the state store, the service's own state, or an actual check.
// The check is awaited only when the first two say no, and its failure counts as not active.
Task<bool> VpnTunnelSessionCoordinator::isVpnSessionActive() {
  if (connectedOrPaused(connectionState_.snapshot().connectionState)) co_return true;
  if (vpn_->currentState().state == VpnConnectionState::connected) co_return true;
  auto actual = co_await platform::attempt(vpn_->isActuallyConnected());
  co_return actual.valueOr(false);
}

bool VpnTunnelSessionCoordinator::shouldSurfaceExpiryAlert(const std::string& source, bool vpnStillActive,
                                                           bool wasConnected) {
  if (vpnStillActive || wasConnected) return false;
  if (source == "getSessionData") return false;
  // A prefix test: "proactive_refresh" stays silent, while "timer" goes on to the alert dedupe,
  // which is asked last.
  if (source.rfind("proactive", 0) == 0) return false;
  return alerts_.shouldShowTunnelSessionExpired(source);
}

void VpnTunnelSessionCoordinator::writePendingNotice(bool shared, bool wasConnected) {
  try {
    auto& prefs = preferences_;
    // Writing stops at the first flag the store refuses.
    if (!prefs.setBool(kNoticePendingKey, true)) return;
    if (!prefs.setBool(kNoticeSharedKey, shared)) return;
    if (!prefs.setBool(kReauthOkKey, false)) return;
    prefs.setBool(kWasConnectedKey, wasConnected);
  } catch (...) {
    // A notice that cannot be stored is only a missed hint, never a reason
    // to break the expiry handling.
  }
}

Task<void> VpnTunnelSessionCoordinator::clearPendingNotice() {
  try {
    auto& prefs = preferences_;
    for (const char* key : {kNoticePendingKey, kNoticeSharedKey, kReauthOkKey, kWasConnectedKey}) prefs.remove(key);
  } catch (...) {
    // As when writing: the store's failure is not the caller's.
  }
  // Makes this function a coroutine, as the header's Task return type requires; the body itself
  // waits for nothing.
  co_return;
}

}  // namespace nelvo

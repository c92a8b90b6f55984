// The tunnel session's expiry watch on virtual time, with the real unified
// VPN service over a scripted engine, the real tunnel session holder and the
// preference store on disk.
#include "app_services.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include <nlohmann/json.hpp>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "tests/fakes/nelvo_api_fixtures.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;
using Monitor = VpnTunnelSessionCoordinator;

// Each test gives the auth service a tunnel session with a chosen expiry, which arms the watch,
// and then moves virtual time or wall time past it. What follows depends on the user mode, on
// whether the tunnel is up and on whether a renewal succeeds: a notice with an event, a
// disconnect, or a quiet renewal. The outcome is read from the events, the stored notice keys, the
// held session and the VPN state. The service has to be started and the watch configured before a
// session is held, except where a test checks that very rule.
class TunnelSessionMonitorTest : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override { UnifiedVpnServiceRig::SetUp(); }

  // The VPN service (connected when asked) and the watch joined to it.
  void startWatching(bool connected) {
    if (connected) {
      // Saved state and engine must agree before start, so that the service comes up as connected.
      // The number 5 is the stored index of connected.
      nlohmann::json stored = {{"connectionState", 5}, {"vpnState", "connected"},
                               {"previousVpnState", "authenticating"}, {"timestamp", "2026-12-14T15:20:00.000"}};
      prefs().setString("unified_vpn_state", stored.dump());
      engine->currentState = "connected";
      engine->connected = true;
    }
    start();
    monitor = env.services().tunnelSessionCoordinator();
    monitor->configure(vpn);
    // From here on, committing or clearing a session in the auth service arms or disarms the watch
    // without a direct call.
    AppServices::current().authService().setTunnelSessionMonitor(monitor);
    env.services().eventBus().subscribeToTypeCallback<VpnTunnelSessionExpiredEvent>(
        [this](const VpnTunnelSessionExpiredEvent& e) { events.push_back(e); });
  }

  void signIn(UserMode mode) { platform::runTask(AppServices::current().userModes().setMode(mode)); }

  // A tunnel session that runs out `seconds` from now (none: no expiry).
  void holdSession(std::optional<int> seconds) {
    AuthData data;
    data.user.username = "shared.vpn";
    data.configToken = "cfg-token-7";
    // The expiry is a wall-clock moment, so a negative number gives a session that has already run
    // out. Without a number the field stays unset and no timer is armed.
    if (seconds) data.configTokenExpiresAt = WallTimes::now() + std::chrono::seconds(*seconds);
    platform::runTask(AppServices::current().authService().commitSanctumSession(data));
    settle();
  }

  void markNoticeStale() {
    // Leaves all four keys set, as if from an earlier expiry, so a test can show that the handling
    // removes them and does not merely avoid writing them.
    for (const char* key : {Monitor::kNoticePendingKey, Monitor::kNoticeSharedKey, Monitor::kReauthOkKey,
                            Monitor::kWasConnectedKey}) {
      prefs().setBool(key, true);
    }
  }
  bool noNoticeKeys() {
    for (const char* key : {Monitor::kNoticePendingKey, Monitor::kNoticeSharedKey, Monitor::kReauthOkKey,
                            Monitor::kWasConnectedKey}) {
      // Presence is what counts: a key stored as false still fails this check.
      if (prefs().containsKey(key)) return false;
    }
    return true;
  }
  std::shared_ptr<Monitor> monitor;
  std::vector<VpnTunnelSessionExpiredEvent> events;
};

TEST_F(TunnelSessionMonitorTest, ArmsTheRefreshOnlyWhenMoreThan120SecondsRemain) {
  startWatching(false);
  struct Case {
    std::optional<int> seconds;
    std::optional<platform::Millis> refresh;
    std::optional<platform::Millis> expiry;
  };
  // The refresh is due 120 s before the expiry and needs a positive wait: 121 s gives 1 s, while
  // exactly 120 s gives none. In the 4,294,971 s row the expiry is 4,294,971,000 ms, just over the
  // 32-bit limit of 4,294,967,295.
  const Case cases[] = {
      {100, std::nullopt, 100s},
      {121, 1s, 121s},
      {120, std::nullopt, 120s},
      {std::nullopt, std::nullopt, std::nullopt},
      // Beyond GLib's 32-bit milliseconds: the watch keeps the whole delay.
      {4'294'971, 4'294'851s, 4'294'971s},
      {31'536'000, 31'535'880s, 31'536'000s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds.value_or(-1));
    // Each session replaces the one before it, so the row without an expiry also shows that the
    // delays of the previous row are gone.
    holdSession(c.seconds);
    EXPECT_EQ(monitor->refreshDelay(), c.refresh);
    EXPECT_EQ(monitor->expiryDelay(), c.expiry);
  }
  // Clearing the session disarms the watch.
  holdSession(300);
  AppServices::current().authService().clearTunnelSession();
  EXPECT_FALSE(monitor->expiryDelay());
  EXPECT_FALSE(monitor->refreshDelay());
}

TEST_F(TunnelSessionMonitorTest, SharedUserWithoutTunnelGetsTheNoticeAndOneEventAtTheExpiry) {
  startWatching(false);
  signIn(UserMode::shared);
  holdSession(100);
  // One second short of the expiry nothing may have happened; the next second brings the event,
  // which fixes the moment exactly.
  advance(99s);
  EXPECT_TRUE(events.empty());
  advance(1s);
  settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "timer");
  EXPECT_TRUE(events[0].isSharedUser);
  EXPECT_FALSE(events[0].wasConnected);
  EXPECT_FALSE(events[0].silentReauthSucceeded);
  EXPECT_EQ(prefs().getBool(Monitor::kNoticePendingKey), true);
  EXPECT_EQ(prefs().getBool(Monitor::kNoticeSharedKey), true);
  // Unlike a cleared notice, a pending one stores its false values too, so these two keys exist
  // and read false.
  EXPECT_EQ(prefs().getBool(Monitor::kReauthOkKey), false);
  EXPECT_EQ(prefs().getBool(Monitor::kWasConnectedKey), false);
  EXPECT_FALSE(AppServices::current().authService().currentSession());
  EXPECT_FALSE(monitor->isHandlingExpiry());

  // The listener's actions are the watch's own.
  const auto& actions = env.services().notificationActions;
  ASSERT_TRUE(actions.shouldSurfaceExpiryAlert);
  EXPECT_TRUE(actions.shouldSurfaceExpiryAlert("timer", false));
  // The source is the same as above and only the flag differs: true keeps the alert from being
  // shown.
  EXPECT_FALSE(actions.shouldSurfaceExpiryAlert("timer", true));
  platform::runTask(actions.clearPendingExpiryNotice());
  EXPECT_TRUE(noNoticeKeys());
}

TEST_F(TunnelSessionMonitorTest, ConnectedSharedUserIsDisconnectedWithoutEvent) {
  startWatching(true);
  ASSERT_EQ(service().currentState().state, S::connected);
  signIn(UserMode::shared);
  // With a live tunnel the disconnect takes the place of the notice, so leftovers from an earlier
  // expiry must be cleared as well.
  markNoticeStale();
  holdSession(100);
  engine->connected = false;  // what the engine answers once stopped
  advance(100s);
  settle();
  EXPECT_EQ(runtime().lastDisconnectOrigin, "session_expired");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(noNoticeKeys());
}

TEST_F(TunnelSessionMonitorTest, OwnerWhoseRenewalFailsKeepsTheTunnelWithoutNotice) {
  startWatching(true);
  signIn(UserMode::owner);
  // No fake API is installed and no account token saved here, so the renewal cannot succeed. The
  // owner loses the held session, but the running tunnel is left alone.
  holdSession(100);
  advance(100s);
  settle();
  EXPECT_EQ(service().currentState().state, S::connected);
  EXPECT_NE(runtime().lastDisconnectOrigin, "session_expired");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(prefs().containsKey(Monitor::kNoticePendingKey));
  EXPECT_FALSE(AppServices::current().authService().currentSession());
}

TEST_F(TunnelSessionMonitorTest, OwnerIsRenewedSilentlyAndTheWatchArmedAgain) {
  test::FakeNelvoService api;
  auto account = std::make_shared<test::FakeVpnAccount>();
  test::NelvoApiFixtures::install(api, account);
  // The API address and the account token are set up before the watch starts, so both are in place
  // when the expiry triggers the renewal.
  env.useApi(api.baseUrl() + "/api/v1");
  platform::runTask(env.services().credentialStore().saveSanctumToken(account->accountToken));
  startWatching(true);
  signIn(UserMode::owner);
  markNoticeStale();
  holdSession(100);
  advance(100s);
  // The exchange goes over real loopback HTTP.
  ASSERT_TRUE(platform::runLoopUntil([&] {
    settle();
    // Both conditions are needed: the handling flag is also false before handling begins, and a
    // recorded request alone does not mean that its answer has been processed.
    return !api.requests("POST", "/api/v1/vpn/session").empty() && !monitor->isHandlingExpiry();
  }));
  EXPECT_EQ(api.requests("POST", "/api/v1/vpn/session").size(), 1u);
  EXPECT_TRUE(AppServices::current().authService().currentSession());
  // The new lifetime is given in seconds and the delay in milliseconds, hence the factor of 1000.
  // The full lifetime shows that the watch was armed from the new session.
  EXPECT_EQ(monitor->expiryDelay(), platform::Millis(account->configTokenTtl * 1000));
  EXPECT_EQ(service().currentState().state, S::connected);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(noNoticeKeys());
}

TEST_F(TunnelSessionMonitorTest, PastExpiryIsHandledAtOnceOnlyWithASession) {
  startWatching(false);
  signIn(UserMode::shared);
  holdSession(-5);
  settle();
  ASSERT_EQ(events.size(), 1u);
  // A session that is already over is handled while arming, without waiting for a timer, and the
  // source text tells the two paths apart.
  EXPECT_EQ(events[0].source, "schedule_past_due");

  // No session held: arming finds nothing to handle.
  monitor->scheduleMonitoring(AppServices::current().authService());
  settle();
  EXPECT_EQ(events.size(), 1u);

  // What the session holder found invalid never raises the alert.
  platform::runTask(monitor->onTunnelSessionExpired("getSessionData", true));
  EXPECT_EQ(events.size(), 1u);
  // This path also clears the notice keys, so no pending notice is left behind.
  EXPECT_TRUE(noNoticeKeys());
}

TEST_F(TunnelSessionMonitorTest, WakeUpAfterTheExpiryHandlesItAgainstWallTime) {
  startWatching(false);
  signIn(UserMode::shared);
  holdSession(600);
  // A suspend: wall time runs on, the monotonic clock (and its timers) stand still.
  clock->jumpWall(700s);
  settle();
  EXPECT_TRUE(events.empty());
  monitor->onSystemResumed();
  settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "schedule_past_due");
  EXPECT_FALSE(AppServices::current().authService().currentSession());

  // A wake-up before the expiry arms the rest of the time again.
  holdSession(600);
  clock->jumpWall(200s);
  monitor->onSystemResumed();
  // Of 600 s, 200 s passed during the suspend, leaving 400 s to the expiry and 400 - 120 = 280 s
  // to the refresh.
  EXPECT_EQ(monitor->expiryDelay(), platform::Millis(400s));
  EXPECT_EQ(monitor->refreshDelay(), platform::Millis(280s));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(TunnelSessionMonitorTest, HandlingBeforeConfigureIsAStateError) {
  auto& s = env.services();
  // Built by hand from the application's services and left without configure, since startWatching
  // would have configured it.
  auto lone = std::make_shared<Monitor>(*s.accountAuthService(), s.vpnAuthCoordinator(), s.authService(), s.eventBus(),
                                        s.connectionStateStore(), prefs(), s.userModes(), s.accountAlerts());
  holdSession(100);
  try {
    platform::runTask(lone->onTunnelSessionExpired("timer", false));
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "VpnTunnelSessionCoordinator.configure(vpnService) must be called before use");
  }
  // The failed call must not leave the watch marked as busy.
  EXPECT_FALSE(lone->isHandlingExpiry());
}

}  // namespace
}  // namespace nelvo::testing_vpn

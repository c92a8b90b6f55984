// The main screen's state provider over the real stores, loading states and
// locks of a fresh service set: what it answers for every combination of
// stage, locks, loading keys and connect intent, and how it reacts to the
// sources it follows.
#include "app_services.h"
#include "core/providers/main_screen_state_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/held_lock.h"

namespace nelvo {
namespace {

using S = VpnConnectionState;

// Builds the provider over the services of env, counts its notifications and keeps the log lines.
// Tests change the sources through the accessors below and then ask the provider, so both sides
// work on the same stores, loading states and locks.
class MainScreenStateProviderTest : public ::testing::Test {
 protected:
  MainScreenStateProviderTest() {
    // The log is followed before the provider is made, so lines written during its construction
    // are caught too.
    logSub_ = AppLogger::appLogStream().listen([this](const std::string& l) { logLines_.push_back(l); });
    provider_ = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    notifications_ = provider_->addListener([this] { ++notified_; });
  }
  // Locks are released and their events delivered while provider and services still exist; after
  // this body the members are destroyed in reverse order, the clock last.
  ~MainScreenStateProviderTest() override {
    held_.clear();
    clock->runPending();
  }

  MainScreenStateProvider& provider() { return *provider_; }
  LoadingStateManager& loading() { return env.services().loadingStates(); }
  VpnConnectionStateStore& connection() { return env.services().connectionStateStore(); }
  ServerSwitchStateStore& switches() { return env.services().switchStateStore(); }
  ServerListStore& servers() { return env.services().serverList(); }
  UnifiedLockService& locks() { return env.services().locks(); }

  // Holds `name` by a run that lasts until release(name); lock events arrive
  // on the next clock turn.
  void hold(const std::string& name) {
    held_.emplace(name, std::make_unique<test::HeldLock>(locks(), name));
    clock->runPending();
    // A failed ASSERT leaves only this helper, not the calling test, which goes on.
    ASSERT_TRUE(locks().isOperationActive(name)) << name;
  }
  void release(const std::string& name) {
    // Erasing the entry destroys the HeldLock and so ends its run. The count of 1 also catches a
    // release of a name that was never held.
    ASSERT_EQ(held_.erase(name), 1u);
    clock->runPending();
  }
  // The new stage comes before the previous one here, while commit takes the previous one first.
  // Leaving out `previous` means the change starts from disconnected.
  void stage(S state, VpnStage stage, VpnStage previous = VpnStage::disconnected) {
    connection().commit(state, previous, stage);
  }
  // Log lines are delivered through the clock, so pending work has to run before counting. A line
  // counts if it contains the text anywhere.
  long logCount(const std::string& text) {
    clock->runPending();
    return std::count_if(logLines_.begin(), logLines_.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // The declaration order matters: the clock has to outlive env, and env the provider that reads
  // its services.
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  int notified_ = 0;

 private:
  std::vector<std::string> logLines_;
  platform::Subscription logSub_;
  std::unique_ptr<MainScreenStateProvider> provider_;
  platform::ListenerHandle notifications_;
  std::map<std::string, std::unique_ptr<test::HeldLock>> held_;
};

TEST(MainScreenStagePredicatesTest, StageTables) {
  struct Case {
    VpnStage stage;
    bool connecting;
    bool terminal;
  };
  // The two groups do not overlap and do not cover all stages: connected, disconnecting, paused
  // and unknown belong to neither. Disconnecting is not terminal because the connection has not
  // ended yet.
  const Case cases[] = {
      {VpnStage::connecting, true, false},    {VpnStage::prepare, true, false},      {VpnStage::waitConnection, true, false},
      {VpnStage::authenticating, true, false}, {VpnStage::reconnect, true, false},   {VpnStage::connected, false, false},
      {VpnStage::disconnecting, false, false}, {VpnStage::paused, false, false},     {VpnStage::disconnected, false, true},
      {VpnStage::noConnection, false, true},  {VpnStage::error, false, true},       {VpnStage::denied, false, true},
      {VpnStage::unknown, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.stage));
    EXPECT_EQ(isConnectingStage(c.stage), c.connecting);
    EXPECT_EQ(isTerminalDisconnectedStage(c.stage), c.terminal);
  }
}

// Every predicate over stage, snapshot state, locks, loading keys and intent.
TEST_F(MainScreenStateProviderTest, PredicatesOverStageLocksLoadingAndIntent) {
  struct Case {
    const char* name;
    S state;
    VpnStage stage;
    VpnStage previous;
    std::set<std::string> locks;
    std::set<std::string> loadingKeys;
    bool intent;
    // Expected: connecting, disconnecting, presentation transition, switch UI, picker locked.
    bool connecting, disconnecting, transition, switchUi, pickerLocked;
  };
  // In each row the transition holds exactly when connecting or disconnecting does, and the picker
  // is locked in those cases and also while vpn_sync loads. A disconnect lock suppresses
  // connecting even beside a connect lock, but a disconnecting state alone does not, so that state
  // under a connect lock reports both. A switch lock counts as connecting and is the only thing
  // here that turns on the switch UI.
  const Case cases[] = {
      {"idle", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {}, {}, false, false, false, false, false, false},
      {"connected after a connecting stage", S::connected, VpnStage::connected, VpnStage::connecting, {}, {}, false,
       false, false, false, false, false},
      {"cancel during a connect", S::disconnected, VpnStage::disconnected, VpnStage::connecting, {"connect_vpn", "disconnect_vpn"}, {},
       false, false, true, true, false, true},
      {"prepare", S::preparing, VpnStage::prepare, VpnStage::disconnected, {}, {}, false, true, false, true, false, true},
      {"wait_connection", S::waitingConnection, VpnStage::waitConnection, VpnStage::prepare, {}, {}, false, true, false, true, false,
       true},
      {"authenticating", S::authenticating, VpnStage::authenticating, VpnStage::connecting, {}, {}, false, true, false, true, false,
       true},
      {"reconnect stage only", S::disconnected, VpnStage::reconnect, VpnStage::connected, {}, {}, false, true, false, true, false,
       true},
      {"disconnecting without connect lock", S::disconnecting, VpnStage::disconnecting, VpnStage::connected, {}, {}, false, false,
       true, true, false, true},
      {"disconnecting stage, connected state", S::connected, VpnStage::disconnecting, VpnStage::connected, {}, {}, false, false, true,
       true, false, true},
      {"disconnecting state under a connect lock", S::disconnecting, VpnStage::disconnected, VpnStage::connected, {"connect_vpn"}, {},
       false, true, true, true, false, true},
      {"connect lock alone", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {"connect_vpn"}, {}, false, true, false,
       true, false, true},
      {"connect lock after an error", S::error, VpnStage::error, VpnStage::connecting, {"connect_vpn"}, {}, false, true, false, true,
       false, true},
      {"disconnect lock while connected", S::connected, VpnStage::connected, VpnStage::connected, {"disconnect_vpn"}, {}, false,
       false, true, true, false, true},
      {"vpn_sync loading only", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {}, {"vpn_sync"}, false, false,
       false, false, false, true},
      {"connection loading only", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {}, {"connection"}, false, true,
       false, true, false, true},
      {"servers loading is not a connection", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {}, {"servers"}, false,
       false, false, false, false, false},
      {"intent only", S::disconnected, VpnStage::disconnected, VpnStage::disconnected, {}, {}, true, true, false, true, false, true},
      {"intent while connected", S::connected, VpnStage::connected, VpnStage::connected, {}, {}, true, true, false, true, false, true},
      {"switch lock while connected", S::connected, VpnStage::connected, VpnStage::connected, {"switch_server"}, {}, false, true,
       false, true, true, true},
      {"unknown stage", S::disconnected, VpnStage::unknown, VpnStage::disconnected, {}, {}, false, false, false, false, false, false},
      {"denied", S::error, VpnStage::denied, VpnStage::authenticating, {}, {}, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own services and provider, so no lock, loading key or intent carries over;
    // the clock is still the fixture's.
    test::AppTestEnv caseEnv;
    MainScreenStateProvider p(caseEnv.services().mainScreenSources());
    // The stage is committed before the locks, loading keys and intent are added, so a terminal
    // stage in the row cannot end the intent.
    caseEnv.services().connectionStateStore().commit(c.state, c.previous, c.stage);
    std::vector<std::unique_ptr<test::HeldLock>> held;
    for (const auto& name : c.locks) held.push_back(std::make_unique<test::HeldLock>(caseEnv.services().locks(), name));
    for (const auto& key : c.loadingKeys) caseEnv.services().loadingStates().startLoading(key, "busy");
    if (c.intent) {
      p.beginConnectUiIntent("");
      // Beginning the intent also starts the "connection" loading, which alone would report
      // connecting. Stopping it leaves the intent as the only cause.
      caseEnv.services().loadingStates().stopLoading("connection");
    }
    // Lock events arrive on a clock turn, so the provider has not heard of the new locks before
    // this.
    clock->runPending();
    EXPECT_EQ(p.getIsConnectingIntent(), c.connecting);
    EXPECT_EQ(p.getIsDisconnectingIntent(), c.disconnecting);
    EXPECT_EQ(p.getIsVpnPresentationTransition(), c.transition);
    EXPECT_EQ(p.isServerSwitchUiActive(), c.switchUi);
    EXPECT_EQ(p._isPickerLockedByConnectionLifecycle(), c.pickerLocked);
    EXPECT_EQ(p.connectUiIntent(), c.intent);
    // The locks go while the provider still lives, and the next line delivers their release events
    // to it before the scope ends.
    held.clear();
    clock->runPending();
  }
}

TEST_F(MainScreenStateProviderTest, LockEventsOfConnectionOperationsRecomputeTheLock) {
  EXPECT_FALSE(provider().serverListDisabled());
  // A lock that has nothing to do with the connection must not wake the listeners.
  hold("login");
  EXPECT_EQ(notified_, 0);
  hold("connect_vpn");
  EXPECT_TRUE(provider().serverListDisabled());
  // Only the fact of a notification is asserted, not how many one lock event causes.
  EXPECT_GT(notified_, 0);
  release("connect_vpn");
  EXPECT_FALSE(provider().serverListDisabled());
}

TEST_F(MainScreenStateProviderTest, SwitchMaskAndItsPhase) {
  // A phase has meaning only while the mask is up; without one the call is dropped without a
  // notification.
  provider().updateSwitchingPhase(SwitchPhase::reconnecting);
  EXPECT_EQ(notified_, 0);
  EXPECT_FALSE(provider().switchingPhase().has_value());

  stage(S::connected, VpnStage::connected);
  // Committing the stage notifies as well, so the count starts again here to measure the mask
  // alone.
  notified_ = 0;
  // One call raises the mask, sets the first phase, records the target in the switch store and
  // disables the server list. It also makes the provider report connecting although the stage is
  // still connected.
  provider().startSwitchingMask("de-1", "Berlin");
  EXPECT_GT(notified_, 0);
  EXPECT_TRUE(provider().switchingMaskActive());
  EXPECT_EQ(provider().switchingPhase(), SwitchPhase::initiated);
  EXPECT_EQ(switches().uiTargetServerId(), "de-1");
  EXPECT_TRUE(provider().serverListDisabled());
  EXPECT_TRUE(provider().getIsConnectingIntent());

  notified_ = 0;
  provider().updateSwitchingPhase(SwitchPhase::reconnecting);
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(provider().switchingPhase(), SwitchPhase::reconnecting);

  // Clearing undoes all of it, including the switch in the store; otherwise the list would stay
  // disabled. The second call below shows that clearing without a mask changes nothing.
  provider().clearSwitchingMask();
  EXPECT_FALSE(provider().switchingMaskActive());
  EXPECT_FALSE(provider().switchingTargetId());
  EXPECT_FALSE(provider().switchingPhase());
  EXPECT_FALSE(switches().isInProgress());
  EXPECT_FALSE(provider().serverListDisabled());
  provider().clearSwitchingMask();
  EXPECT_FALSE(provider().switchingMaskActive());
}

// The switch mask's log line names its target the way every line of the app
// log does: the place goes, the server's number stays.
TEST_F(MainScreenStateProviderTest, TheSwitchMasksLogLineKeepsNoServerName) {
  stage(S::connected, VpnStage::connected);
  provider().startSwitchingMask("tk-2", "Tokyo #2");
  provider().clearSwitchingMask();
  provider().startSwitchingMask("ny-7", "New York #7");
  // The expected text stops at "phase=", so the wording of the phase can change without breaking
  // this.
  EXPECT_EQ(logCount("UI.State: startSwitchingMask targetId=tk-2 name=[REDACTED_SERVER] #2 phase="), 1);
  EXPECT_EQ(logCount("UI.State: startSwitchingMask targetId=ny-7 name=[REDACTED_SERVER] #7 phase="), 1);
  EXPECT_EQ(logCount("UI.State: clearSwitchingMask (before) active=true targetId=tk-2 name=[REDACTED_SERVER] #2"), 1);
  EXPECT_EQ(logCount("Tokyo"), 0);
  // Looking for the second word catches a redaction that replaces only "New" and leaves the rest
  // of the name.
  EXPECT_EQ(logCount("York"), 0);
}

TEST_F(MainScreenStateProviderTest, SwitchTargetSettersGoThroughTheSwitchStore) {
  // This sets the target in the provider and in the switch store but raises no mask, so a pending
  // target and a visible mask are separate things.
  provider().setSwitchingTargetServerId("fr-2");
  EXPECT_EQ(provider().switchingTargetId(), "fr-2");
  EXPECT_FALSE(provider().switchingMaskActive());
  EXPECT_EQ(provider().pendingSwitchTargetServerId(), "fr-2");
  provider().setSwitchingTargetServerId(std::nullopt);
  EXPECT_FALSE(provider().switchingTargetId());
  EXPECT_EQ(switches().uiTargetServerId(), "fr-2");  // clearing the field does not end the store's switch
  // Ending the switch in the store takes this call; emptying the provider's own field was not
  // enough.
  provider().completeServerSwitch();
  EXPECT_FALSE(provider().pendingSwitchTargetServerId());

  // The in-progress flag disables the list by itself, without any target or mask.
  provider().setServerSwitchInProgress(true);
  EXPECT_TRUE(provider().isServerSwitchInProgress());
  EXPECT_TRUE(provider().serverListDisabled());
  provider().setServerSwitchInProgress(false);
  EXPECT_FALSE(provider().serverListDisabled());

  // A switch announced on the event bus ends up in the same store, with the event's second value
  // as its target. A later beginServerSwitch replaces that target.
  AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  EXPECT_EQ(provider().pendingSwitchTargetServerId(), "b");
  provider().beginServerSwitch("c");
  EXPECT_EQ(provider().pendingSwitchTargetServerId(), "c");
}

TEST_F(MainScreenStateProviderTest, ConnectedClearsTheMaskAndTheUiSwitch) {
  stage(S::connected, VpnStage::connected);
  provider().startSwitchingMask("de-1", "Berlin");
  // Going through connecting first makes the next commit a real arrival at connected, which is
  // what triggers the clean-up.
  stage(S::connecting, VpnStage::connecting, VpnStage::connected);
  stage(S::connected, VpnStage::connected, VpnStage::connecting);
  EXPECT_FALSE(provider().switchingMaskActive());
  EXPECT_FALSE(switches().isInProgress());
  EXPECT_FALSE(switches().uiTargetServerId());

  // The engine's lock is gone but a target is pending: only the UI switch ends.
  provider().beginServerSwitch("nl-1");
  stage(S::disconnected, VpnStage::reconnect, VpnStage::connected);
  stage(S::connected, VpnStage::connected, VpnStage::reconnect);
  EXPECT_FALSE(switches().uiTargetServerId());
  // The count also serves as the baseline for the locked case below, which must not add a second
  // line.
  EXPECT_EQ(logCount("Clearing server switch flags on connected (no switch lock active)"), 1);

  // While the engine holds its lock, its switch is left alone.
  provider().beginServerSwitch("nl-2");
  hold("switch_server");
  stage(S::disconnected, VpnStage::reconnect, VpnStage::connected);
  stage(S::connected, VpnStage::connected, VpnStage::reconnect);
  EXPECT_EQ(switches().uiTargetServerId(), "nl-2");
  // The shorter text would match any wording of this message, so a count still at 1 means the
  // second arrival at connected cleared nothing.
  EXPECT_EQ(logCount("Clearing server switch flags on connected"), 1);
}

TEST_F(MainScreenStateProviderTest, OnlyAnExplicitDisconnectClearsStaleSwitchFlags) {
  struct Case {
    const char* name;
    std::vector<std::string> locks;
    VpnStage stage;
    bool cleared;
  };
  // Three things have to come together: the disconnect lock is held, no switch lock is held, and
  // the stage is disconnected, noConnection or disconnecting. A plain drop keeps the target, since
  // a running switch also passes through disconnected, and an error stage keeps it too.
  const Case cases[] = {
      {"explicit disconnect", {"disconnect_vpn"}, VpnStage::disconnected, true},
      {"explicit disconnect, no_connection", {"disconnect_vpn"}, VpnStage::noConnection, true},
      {"explicit disconnect, disconnecting", {"disconnect_vpn"}, VpnStage::disconnecting, true},
      {"disconnect during a switch", {"disconnect_vpn", "switch_server"}, VpnStage::disconnected, false},
      {"drop without a disconnect", {}, VpnStage::disconnected, false},
      {"explicit disconnect, error stage", {"disconnect_vpn"}, VpnStage::error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppTestEnv caseEnv;
    MainScreenStateProvider p(caseEnv.services().mainScreenSources());
    // Starting from connected makes the later commit a real change of stage.
    caseEnv.services().connectionStateStore().commit(S::connected, VpnStage::connecting, VpnStage::connected);
    p.beginServerSwitch("de-1");
    std::vector<std::unique_ptr<test::HeldLock>> held;
    for (const auto& name : c.locks) held.push_back(std::make_unique<test::HeldLock>(caseEnv.services().locks(), name));
    // The provider has to hear of the locks before the stage changes, as it would when a
    // disconnect is already running.
    clock->runPending();
    // The snapshot state is disconnected in all rows, so the different outcomes come from the
    // stage and the locks alone.
    caseEnv.services().connectionStateStore().commit(S::disconnected, VpnStage::connected, c.stage);
    EXPECT_EQ(!caseEnv.services().switchStateStore().uiTargetServerId().has_value(), c.cleared);
    held.clear();
    clock->runPending();
  }
}

TEST_F(MainScreenStateProviderTest, ConnectIntentLifecycle) {
  // Without an intent a message has nothing to describe: it neither starts the loading nor
  // notifies.
  provider().updateConnectMessage("ignored");
  EXPECT_FALSE(loading().isLoading("connection"));
  EXPECT_EQ(notified_, 0);

  // The intent brings the "connection" loading with it, which carries the message and helps to
  // disable the server list.
  provider().beginConnectUiIntent("Connecting...");
  EXPECT_TRUE(provider().connectUiIntent());
  EXPECT_TRUE(loading().isLoading("connection"));
  EXPECT_EQ(provider().loadingMessage(), "Connecting...");
  EXPECT_TRUE(provider().serverListDisabled());
  provider().beginConnectUiIntent("");
  EXPECT_EQ(provider().loadingMessage(), "Connecting...");  // an empty text keeps the message
  provider().updateConnectMessage("Preparing");
  EXPECT_EQ(provider().loadingMessage(), "Preparing");
  loading().stopLoading("connection");
  provider().updateConnectMessage("Again");  // the intent still stands: loading starts again
  EXPECT_TRUE(loading().isLoading("connection"));
  EXPECT_EQ(provider().loadingMessage(), "Again");

  // Intermediate stages keep it; a terminal stage keeps it while connect runs or a sync loads.
  stage(S::preparing, VpnStage::prepare);
  EXPECT_TRUE(provider().connectUiIntent());
  // The connect lock shows that an attempt is still running, so the error stage committed next is
  // not taken as its end.
  hold("connect_vpn");
  stage(S::error, VpnStage::error, VpnStage::prepare);
  EXPECT_TRUE(provider().connectUiIntent());
  release("connect_vpn");
  // After the lock is gone the sync takes over as the reason to keep the intent; without either,
  // the next terminal stage would end it.
  loading().startLoading("vpn_sync");
  stage(S::disconnected, VpnStage::disconnected, VpnStage::error);
  EXPECT_TRUE(provider().connectUiIntent());
  loading().stopLoading("vpn_sync");
  // With no lock and no sync left, a terminal stage ends the intent, stops the loading and frees
  // the list together.
  stage(S::disconnected, VpnStage::noConnection, VpnStage::disconnected);
  EXPECT_FALSE(provider().connectUiIntent());
  EXPECT_FALSE(loading().isLoading("connection"));
  EXPECT_FALSE(provider().serverListDisabled());

  // Reaching connected always ends it.
  provider().beginConnectUiIntent("Connecting...");
  // The lock is held on purpose: it protects the intent from a terminal stage, but not from
  // connected.
  hold("connect_vpn");
  stage(S::connected, VpnStage::connected, VpnStage::noConnection);
  EXPECT_FALSE(provider().connectUiIntent());
  EXPECT_FALSE(loading().isLoading("connection"));
  // The connect lock disables the list on its own, so the list can be free only after this
  // release.
  release("connect_vpn");
  EXPECT_FALSE(provider().serverListDisabled());
}

TEST_F(MainScreenStateProviderTest, UnknownStagesOnlyNotify) {
  provider().beginConnectUiIntent("x");
  // Beginning the intent has notified already, so the count is reset to see the stage change
  // alone.
  notified_ = 0;
  stage(S::disconnected, VpnStage::unknown);
  EXPECT_GT(notified_, 0);
  EXPECT_TRUE(provider().connectUiIntent());
  // Unknown is neither connecting nor terminal, so even a repeated one gives no reason to end the
  // intent.
  stage(S::disconnected, VpnStage::unknown, VpnStage::unknown);
  EXPECT_TRUE(provider().connectUiIntent());
}

TEST_F(MainScreenStateProviderTest, TrafficTicksReachOnlyTheTrafficListeners) {
  std::vector<VpnSessionTraffic> seen;
  // The callback carries no value, so it reads the current one from the notifier; `seen` then
  // holds one entry for each notification.
  auto sub = provider().trafficNotifier().addListener([&] { seen.push_back(provider().trafficNotifier().value()); });
  provider().resetConnectionData();
  provider().updateDataUsage(10, 20);
  provider().updateDataUsage(10, 20);
  provider().updateDataUsage(10, 21);
  provider().resetConnectionData();
  provider().resetConnectionData();
  // Six calls give three entries, because an equal value is not announced: the first reset finds
  // zeros already, the second {10, 20} repeats the first, and the last reset follows another. The
  // main listeners hear none of it, so a traffic tick does not redraw the screen.
  EXPECT_EQ(seen, (std::vector<VpnSessionTraffic>{{10, 20}, {10, 21}, {0, 0}}));
  EXPECT_EQ(notified_, 0);
  // Equal pairs must hash alike to merge, and {2, 1} must stay apart from {1, 2}, so the two
  // counters may not be treated as interchangeable.
  std::unordered_set<VpnSessionTraffic> set{{1, 2}, {1, 2}, {2, 1}};
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(MainScreenStateProviderTest, LocationDataNotifiesOnceAndOnlyOnChange) {
  EXPECT_EQ(provider().locationText(), "Unknown");
  EXPECT_EQ(provider().countryCode(), "XX");
  // These are the values the provider starts with, so nothing changes and nobody is told.
  provider().updateLocationData("XX", "", "Unknown", "Unknown");
  EXPECT_EQ(notified_, 0);
  // All four fields change in one call but give one notification, so listeners never see a new
  // address beside an old country. Later a new address alone is enough for another.
  provider().updateLocationData("DE", "https://flags/de.png", "203.0.113.4", "Berlin, Germany");
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(provider().ipText(), "203.0.113.4");
  EXPECT_EQ(provider().flagUrl(), "https://flags/de.png");
  provider().updateLocationData("DE", "https://flags/de.png", "203.0.113.4", "Berlin, Germany");
  EXPECT_EQ(notified_, 1);
  provider().updateLocationData("DE", "https://flags/de.png", "203.0.113.5", "Berlin, Germany");
  EXPECT_EQ(notified_, 2);
}

TEST_F(MainScreenStateProviderTest, UiKeysChangeExactlyWithWhatTheViewsShow) {
  auto row = [](const std::string& id) {
    VpnServer s;
    s.id = id;
    s.name = id;
    s.country = "Germany";
    // Rows are shared and constant, so the selection below can be compared by pointer with the
    // very row put into the list.
    return std::make_shared<const VpnServer>(s);
  };
  auto a = row("de-1");
  auto list = [this](VpnServerRows rows) {
    ServerListStore::Commit change;
    change.servers = std::move(rows);
    servers().commit(std::move(change));
  };
  list(VpnServerRows{a, row("fr-1")});

  // Both keys are kept from before any change; each step below alters one source and checks which
  // of the two keys moves.
  const auto home0 = provider().homeUiKey();
  const auto panel0 = provider().panelUiKey();
  EXPECT_EQ(provider().homeUiKey(), home0);
  // Equal keys must give equal hashes, or the keys could not be used in hashed containers.
  EXPECT_EQ(std::hash<MainScreenHomeUiKey>{}(provider().homeUiKey()), std::hash<MainScreenHomeUiKey>{}(home0));
  EXPECT_EQ(std::hash<MainScreenPanelUiKey>{}(provider().panelUiKey()), std::hash<MainScreenPanelUiKey>{}(panel0));

  // Location: home only.
  provider().updateLocationData("DE", "", "203.0.113.4", "Berlin");
  const auto home1 = provider().homeUiKey();
  EXPECT_NE(home1, home0);
  // Different keys may in general share a hash; this only shows that the location enters it.
  EXPECT_NE(std::hash<MainScreenHomeUiKey>{}(home1), std::hash<MainScreenHomeUiKey>{}(home0));
  EXPECT_EQ(provider().panelUiKey(), panel0);

  // Traffic: neither.
  provider().updateDataUsage(5, 6);
  EXPECT_EQ(provider().homeUiKey(), home1);
  EXPECT_EQ(provider().panelUiKey(), panel0);

  // Selection: both.
  provider().updateSelectedServer(a);
  // The pointers are compared, so the store has to keep the same row object and not a copy.
  EXPECT_EQ(servers().selected(), a);
  EXPECT_EQ(provider().panelUiKey().selectedServerId, "de-1");
  EXPECT_NE(provider().homeUiKey(), home1);

  // A new list object: both.
  const auto panel1 = provider().panelUiKey();
  list(VpnServerRows{a});
  EXPECT_NE(provider().panelUiKey(), panel1);

  // Stage and intent.
  const auto panel2 = provider().panelUiKey();
  provider().beginConnectUiIntent("Connecting...");
  EXPECT_NE(provider().panelUiKey(), panel2);
  EXPECT_TRUE(provider().homeUiKey().connectUiIntent);
  EXPECT_EQ(provider().homeUiKey().connectionLoadingMessage, "Connecting...");
  EXPECT_TRUE(provider().homeUiKey().serverListDisabled);

  // The servers-loading flag goes to the list store only.
  provider().updateLoadingServers(true);
  EXPECT_TRUE(servers().isLoading());
}

TEST_F(MainScreenStateProviderTest, DisposedProviderHearsNothing) {
  // From here on, changes in the connection store, the loading states and the locks must no longer
  // reach the listeners through the provider, although all three sources live on.
  provider().dispose();
  stage(S::connecting, VpnStage::connecting);
  loading().startLoading("connection");
  hold("connect_vpn");
  EXPECT_EQ(notified_, 0);
}

}  // namespace
}  // namespace nelvo

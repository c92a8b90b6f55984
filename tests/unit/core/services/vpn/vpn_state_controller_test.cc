// The state controller on the virtual clock with the real lock service, event
// bus and state store, and an engine that replays recorded stage strings.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_stream_handler.h"
#include "tests/unit/core/services/vpn/vpn_state_test_rig.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// Tests reach the controller in two ways: emit() plays a stage string as the engine would, and
// apply() hands over a VpnStage, with an origin where that matters. changes keeps the stage events
// from the bus, and order mixes those events with the store commits.
class VpnStateControllerTest : public VpnStateRig {};

TEST_F(VpnStateControllerTest, ScriptedConnectPublishesAndCommitsInStageOrder) {
  emit("disconnected");  // what the engine reports first when a stream opens
  // The server is picked before the connect, so the connected stage finds one to show. Its country
  // is worked out from the code, "de" giving "Germany", and its alias comes from the metadata.
  bus.publish(ServerSelectionEvent(std::nullopt, "srv-1", "Frankfurt 1", std::string("de"),
                                   EventMap{{"serverAlias", "de-fra-1"}}));
  // Stands in for the connect pipeline, which owns this lock for as long as its run lasts.
  HeldLock connect(locks, "connect_vpn");
  for (const char* stage : {"connecting", "prepare", "wait_connection", "authenticating", "connected"}) emit(stage);

  EXPECT_EQ(appliedStages(),
            (std::vector<std::string>{"disconnected", "connecting", "prepare", "wait_connection", "authenticating",
                                      "connected"}));
  // The first "disconnected" leaves the stage triple as it was and is still
  // announced: the screens hear of every stage the event bus carries.
  EXPECT_EQ(order, (std::vector<std::string>{"event:disconnected", "commit:disconnected", "event:connecting",
                                             "commit:connecting",
                                             "event:prepare", "commit:prepare", "event:wait_connection",
                                             "commit:wait_connection", "event:authenticating", "commit:authenticating",
                                             "event:connected", "commit:connected"}));
  // The whole metadata map is compared, so an added key breaks this test. Stages that come from
  // the engine carry the origin "plugin".
  const auto& last = changes.back();
  EXPECT_EQ(last.previous, "authenticating");
  EXPECT_EQ(last.metadata, (EventMap{{"connectionState", "VpnConnectionState.connected"},
                                     {"selectedServer", "Frankfurt 1"},
                                     {"origin", "plugin"}}));
  // Index 0 is the repeated "disconnected", so the connecting event is at index 1.
  EXPECT_EQ(changes[1].metadata["connectionState"], "VpnConnectionState.connecting");
  EXPECT_TRUE(store.snapshot().sameStageAs({VpnStage::connected, VpnStage::authenticating, S::connected}));
  EXPECT_EQ(store.snapshot().stageAnnouncements, changes.size());
  // A failed assertion here ends the test before the empty optional is read.
  ASSERT_TRUE(store.snapshot().connectedServer);
  EXPECT_EQ(store.snapshot().connectedServer->alias, "de-fra-1");
  EXPECT_FALSE(store.snapshot().isConnecting);
  EXPECT_EQ(runtime.connectionState, S::connected);
  EXPECT_FALSE(runtime.isConnecting);
  EXPECT_TRUE(hasEverConnected);
  ASSERT_TRUE(runtime.connectedServer);
  EXPECT_EQ(runtime.connectedServer->country, "Germany");
  EXPECT_EQ(runtime.connectedServer->alias, "de-fra-1");
  // The handler asked for the lock back; the pipeline's run still owns it.
  EXPECT_TRUE(locks.isOperationActive("connect_vpn"));
  // The owner's release is what frees the lock, not the connected stage.
  connect.release();
  EXPECT_FALSE(locks.isOperationActive("connect_vpn"));
  EXPECT_TRUE(ticker.isActive());
}

// The failure arrives as an error text on the status stream, not as a stage. This text is
// critical, so the controller kills the engine and moves to the error state by itself.
TEST_F(VpnStateControllerTest, RecordedWrongPasswordEndsInErrorThenDisconnected) {
  emit("disconnected");
  HeldLock connect(locks, "connect_vpn");
  emit("connecting");
  engine.statuses.add(VpnStatusUpdate::ofError(VexaOpenVpnStreamHandler::kAuthFailedText));
  clock->runPending();
  EXPECT_EQ(engine.forceKills, 1);
  EXPECT_EQ(runtime.connectionState, S::error);
  EXPECT_EQ(runtime.lastError, VexaOpenVpnStreamHandler::kAuthFailedText);
  connect.release();  // the pipeline's wait saw the terminal stage
  emit("disconnected");
  clock->advance(100ms);
  EXPECT_EQ(runtime.connectionState, S::disconnected);
  // The later "disconnected" changes the state but keeps the message, so the user can still read
  // why the connect failed.
  EXPECT_EQ(runtime.lastError, VexaOpenVpnStreamHandler::kAuthFailedText);
  EXPECT_EQ(changes.back().next, "disconnected");
}

TEST_F(VpnStateControllerTest, RecordedKilledChildIsRecordedAndDisconnects) {
  for (const char* stage : {"connecting", "connected"}) emit(stage);
  // The byte counts come as text: "1024" is read as a number, and "abc", which is none, counts as
  // 0.
  engine.statuses.add(VpnStatusUpdate::ofStatus(VpnStatus{std::nullopt, std::nullopt, "1024", "abc"}));
  clock->runPending();
  ASSERT_FALSE(metrics.empty());
  EXPECT_EQ(metrics.back().bytesIn, 1024);
  EXPECT_EQ(metrics.back().bytesOut, 0);
  engine.statuses.add(VpnStatusUpdate::ofError("VPN connection lost"));
  clock->runPending();
  EXPECT_EQ(runtime.connectionState, S::connected);  // not a critical phrase: only recorded
  EXPECT_EQ(runtime.lastError, "VPN connection lost");
  emit("disconnected");
  EXPECT_EQ(runtime.connectionState, S::disconnected);
  EXPECT_EQ(engine.forceKills, 0);
  // The end of the session publishes zeroed traffic figures, so the last counts of a dead tunnel
  // do not stay on show.
  EXPECT_EQ(metrics.back().bytesIn, 0);
  EXPECT_EQ(disconnectionEvents, 1);
}

// The reason sits in the stage string itself, so no status error is needed. The stored message is
// the detail that the parser gives for "auth_failed".
TEST_F(VpnStateControllerTest, HardReasonFromTheEngineFailsTheConnectAtOnce) {
  HeldLock connect(locks, "connect_vpn");
  emit("connecting");
  emit("ERROR:AUTH_FAILED");
  EXPECT_EQ(engine.forceKills, 1);
  EXPECT_EQ(runtime.connectionState, S::error);
  EXPECT_EQ(runtime.lastError, "VPN authentication failed");
}

// The limit depends on how far the attempt got: two reconnects end it when no handshake stage was
// seen, three when waitConnection was. The message differs too, an unreachable server in the first
// case and a failed login in the second.
TEST_F(VpnStateControllerTest, ReconnectStormLimits) {
  struct Case {
    const char* name;
    std::vector<VpnStage> stages;
    std::optional<std::string> error;
  };
  // The last row has two reconnects without a handshake stage, which would reach the limit of two,
  // but the connected stage between them sets the count back, so the second one counts as the
  // first.
  const Case cases[] = {
      {"two without handshake", {VpnStage::connecting, VpnStage::reconnect, VpnStage::reconnect}, "Server unreachable"},
      {"three after handshake",
       {VpnStage::connecting, VpnStage::waitConnection, VpnStage::reconnect, VpnStage::reconnect, VpnStage::reconnect},
       "VPN authentication failed. Please try again."},
      {"two after handshake do not abort", {VpnStage::connecting, VpnStage::waitConnection, VpnStage::reconnect, VpnStage::reconnect}, std::nullopt},
      {"connected resets the count", {VpnStage::connecting, VpnStage::reconnect, VpnStage::connected, VpnStage::reconnect}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runtime per row drops the reconnect count and the last error of the row before; the
    // kill counter belongs to the engine and is reset separately.
    runtime = VpnRuntimeState{};
    engine.forceKills = 0;
    for (const auto& s : c.stages) apply(s);
    clock->runPending();
    if (c.error) {
      EXPECT_EQ(runtime.lastError, c.error);
      EXPECT_EQ(runtime.connectionState, S::error);
      EXPECT_EQ(engine.forceKills, 1);
      // No further stage is played here: the error state gives way to disconnected by itself
      // within 100 ms, and the reconnect count is cleared for the next attempt.
      clock->advance(100ms);
      EXPECT_EQ(runtime.connectionState, S::disconnected);
      EXPECT_EQ(runtime.reconnectCycles, 0);
    } else {
      EXPECT_NE(runtime.connectionState, S::error);
      EXPECT_EQ(engine.forceKills, 0);
    }
  }
}

// A switch is known by two independent signs, the held lock and the flag set by the bus event.
// Either one is enough to ignore a "connected" that comes from the periodic sync.
TEST_F(VpnStateControllerTest, SyncConnectedIsIgnoredDuringASwitch) {
  apply(VpnStage::connecting);
  {
    // The inner block frees the lock before the second half, so that half tests the flag alone.
    HeldLock sw(locks, "switch_server");
    apply(VpnStage::connected, "sync");
    EXPECT_EQ(runtime.stage, VpnStage::connecting);
  }
  bus.publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  clock->runPending();
  EXPECT_TRUE(runtime.isSwitchingServer);
  apply(VpnStage::connected, "sync");
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
  // The completed event clears the flag, and the same sync stage that was ignored twice is now
  // applied.
  bus.publish(VpnServerSwitchCompletedEvent(true));
  clock->runPending();
  apply(VpnStage::connected, "sync");
  EXPECT_EQ(runtime.stage, VpnStage::connected);
}

// While a switch runs, a soft error early in the attempt is taken as part of tearing down the old
// tunnel and is not shown. The rows place the limit above 10 s and no later than 31 s; a hard
// error is shown whatever the age.
TEST_F(VpnStateControllerTest, SwitchErrorSuppressionByAge) {
  struct Case {
    const char* name;
    std::chrono::seconds into;
    std::optional<std::string> lastError;
    VpnStage stage;
    bool surfaced;
  };
  const Case cases[] = {
      {"soft error at 10 s", 10s, std::nullopt, VpnStage::error, false},
      {"no_connection at 10 s", 10s, std::nullopt, VpnStage::noConnection, false},
      {"soft error at 31 s", 31s, std::nullopt, VpnStage::error, true},
      {"hard error at 10 s", 10s, "Server unreachable", VpnStage::error, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime = VpnRuntimeState{};
    HeldLock sw(locks, "switch_server");
    apply(VpnStage::connecting);
    clock->advance(c.into);
    // The error stage itself carries no reason here, so the last error in the runtime decides
    // whether it is hard. It is set after the wait, just before the stage is applied.
    runtime.lastError = c.lastError;
    const auto before = changes.size();
    apply(c.stage, "plugin");
    clock->advance(250ms);  // the recheck of a deferred disconnect
    if (c.surfaced) {
      EXPECT_EQ(runtime.stage, c.stage);
      // Exactly one event shows that the error was announced once; a suppressed one must leave the
      // number of events unchanged.
      EXPECT_EQ(changes.size(), before + 1);
    } else {
      EXPECT_EQ(runtime.stage, VpnStage::connecting);
      EXPECT_EQ(changes.size(), before);
    }
    sw.release();
  }
}

// A "disconnected" during a connect may be a leftover of the old tunnel, so it is put off and
// judged again 250 ms later. It is dropped if the connect still runs then and applied if the
// connect has ended.
TEST_F(VpnStateControllerTest, DeferredDisconnectIsDiscardedOrAppliedByHysteresis) {
  for (bool connectStillRuns : {true, false}) {
    SCOPED_TRACE(connectStillRuns ? "connect still runs" : "connect ended");
    runtime = VpnRuntimeState{};
    auto connect = std::make_unique<HeldLock>(locks, "connect_vpn");
    apply(VpnStage::connecting);
    apply(VpnStage::disconnected, "plugin");
    EXPECT_EQ(runtime.stage, VpnStage::connecting);
    // Both signs of a running connect, the lock and the flag, are taken away while the recheck is
    // still waiting.
    if (!connectStillRuns) {
      connect->release();
      runtime.isConnecting = false;
    }
    clock->advance(250ms);
    if (connectStillRuns) {
      EXPECT_EQ(runtime.stage, VpnStage::connecting);
    } else {
      EXPECT_EQ(runtime.stage, VpnStage::disconnected);
      // The event names the recheck as its origin, not the "plugin" that sent the stage, which
      // tells a late disconnect from a direct one.
      EXPECT_EQ(changes.back().metadata["origin"], "hysteresis");
    }
  }
}

// The connect lock is held as in the test before, yet this stage is not put off: a tunnel that
// closes while authenticating is read as a refused login. It ends in the error state with a kill,
// not in a plain disconnect.
TEST_F(VpnStateControllerTest, DisconnectedWhileAuthenticatingIsAFailedAuthentication) {
  HeldLock connect(locks, "connect_vpn");
  apply(VpnStage::connecting);
  apply(VpnStage::authenticating);
  apply(VpnStage::disconnected, "plugin");
  clock->runPending();
  EXPECT_EQ(runtime.lastError, "Authentication failed");
  EXPECT_EQ(runtime.connectionState, S::error);
  EXPECT_EQ(engine.forceKills, 1);
}

// The pairs run as one chain, so each step depends on the stage left by the one before. An earlier
// stage such as prepare cannot pull a connected session back.
TEST_F(VpnStateControllerTest, DroppedAndAppliedPairs) {
  connectFresh();
  const auto before = changes.size();
  apply(VpnStage::prepare);
  EXPECT_EQ(runtime.stage, VpnStage::connected);
  apply(VpnStage::connected);  // a repeat: no second event
  EXPECT_EQ(changes.size(), before);
  apply(VpnStage::disconnected);  // no lock, no connect: at once
  EXPECT_EQ(runtime.stage, VpnStage::disconnected);
  apply(VpnStage::connected);  // outside the table, still applied
  EXPECT_EQ(runtime.stage, VpnStage::connected);
  // An unknown stage is stored as an error, and with no reason to go by it gets the general tunnel
  // message.
  apply(VpnStage::unknown);
  EXPECT_EQ(runtime.stage, VpnStage::error);
  EXPECT_EQ(runtime.lastError, "OpenVPN tunnel failure");
  // The lock makes the connect count as running, so the disconnecting stage below has an attempt
  // to be ignored in.
  HeldLock connect(locks, "connect_vpn");
  apply(VpnStage::connecting);
  apply(VpnStage::disconnecting);  // nobody asked for it
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
}

// Calls that arrive while the first is being handled return at once and start no second kill. All
// they can do is fill an empty last error, and just with a hard message.
TEST_F(VpnStateControllerTest, SecondErrorWhileTheFirstWaitsForTheKill) {
  // An open gate keeps the first handler waiting inside its kill, so the calls below meet it half
  // done.
  engine.killGate = std::make_shared<platform::Completer<void>>();
  HeldLock connect(locks, "connect_vpn");
  apply(VpnStage::connecting);
  platform::spawn(controller->handleConnectionError(std::string("first failure")));
  EXPECT_TRUE(controller->isHandlingConnectionError());
  platform::spawn(controller->handleConnectionError(std::string("Server unreachable")));
  EXPECT_EQ(runtime.lastError, "first failure");  // only an empty slot takes a hard message
  // Empties the slot by hand, to show that a soft message leaves it empty while a hard one fills
  // it.
  runtime.lastError.reset();
  platform::spawn(controller->handleConnectionError(std::string("another soft one")));
  EXPECT_EQ(runtime.lastError, std::nullopt);
  platform::spawn(controller->handleConnectionError(std::string("Server unreachable")));
  EXPECT_EQ(runtime.lastError, "Server unreachable");
  EXPECT_EQ(engine.forceKills, 1);
  // The stage does not move until the kill is done, so the error state is never shown over an
  // engine that is still being killed.
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
  engine.killGate->complete();
  EXPECT_EQ(runtime.connectionState, S::error);
  EXPECT_FALSE(controller->isHandlingConnectionError());
  // The announced text is the one the first call was given, although the last error was replaced
  // in the meantime.
  EXPECT_EQ(changes.back().metadata["error"], "first failure");
  connect.release();
  clock->advance(100ms);
  EXPECT_EQ(runtime.connectionState, S::disconnected);
}

// The lock's age limit must not hit a connect that is merely slow. If the lock were freed at 45 s,
// the "disconnected" at 50 s would be applied at once and end a living attempt.
TEST_F(VpnStateControllerTest, ALongConnectKeepsItsLockAndStillDefersADisconnect) {
  HeldLock connect(locks, "connect_vpn");
  apply(VpnStage::connecting);
  clock->advance(50s);  // past the 45 s that frees locks whose run is gone
  ASSERT_TRUE(locks.isOperationActive("connect_vpn"));
  apply(VpnStage::disconnected, "plugin");
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
  // The recheck finds the lock still held, so the put-off disconnect is dropped.
  clock->advance(250ms);
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
  clock->advance(5s);
  apply(VpnStage::connected);  // its handler asks for the lock back
  EXPECT_TRUE(locks.isOperationActive("connect_vpn"));
  // The waits add up to 60 s: 50 + 0.25 + 5 + 4.75.
  clock->advance(4750ms);
  connect.release();  // the run ends at 60 s
  EXPECT_FALSE(locks.isOperationActive("connect_vpn"));
}

// With a switch running, a soft error causes neither a kill nor an error state: the stage goes
// straight to disconnected, with an origin of its own. The further 100 ms covers the time after
// which an error state would give way, and nothing may change in it.
TEST_F(VpnStateControllerTest, SoftErrorDuringASwitchEndsQuietlyAsDisconnected) {
  HeldLock sw(locks, "switch_server");
  apply(VpnStage::connecting);
  platform::spawn(controller->handleConnectionError(std::string("tls negotiation stalled")));
  EXPECT_EQ(engine.forceKills, 0);
  EXPECT_EQ(runtime.stage, VpnStage::disconnected);
  EXPECT_EQ(changes.back().metadata["origin"], "connection_error");
  clock->advance(100ms);
  EXPECT_EQ(runtime.stage, VpnStage::disconnected);
}

// The second call must do no harm. Afterwards one input of each kind is sent, a stage, a traffic
// status and a bus event, and none may reach the runtime or the events.
TEST_F(VpnStateControllerTest, ListenersStopAfterDispose) {
  controller->disposeListeners();
  controller->disposeListeners();
  emit("connecting");
  engine.statuses.add(VpnStatusUpdate::ofStatus(VpnStatus{std::nullopt, std::nullopt, "5", "6"}));
  bus.publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  clock->runPending();
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(metrics.empty());
  EXPECT_FALSE(runtime.isSwitchingServer);
}

// The catalogue row of a known id; nothing for others.
class OneRowLookup : public ServerRowLookup {
 public:
  // The row fills in more than the controller takes over: load status and source are set here so
  // that the test can see them left out of the built server.
  std::optional<Server> getServerById(const std::string& id) override {
    if (id != "known") return std::nullopt;
    Server row;
    row.id = "known";
    row.name = "Catalogue name";
    row.country = "Sweden";
    row.alias = "se-1";
    row.isActive = false;
    row.hostname = "se1.example.test";
    row.countryCode = "SE";
    row.port = 1194;
    row.loadStatus = "low";
    row.source = "partner";
    return row;
  }
};

// A second controller listens on the same bus but writes to its own runtime, so the rig's
// controller cannot disturb the result. The lookup is handed over as a plain pointer, so it is
// declared first and outlives the controller.
TEST_F(VpnStateControllerTest, ServerSelectionBuildsTheServer) {
  OneRowLookup lookup;
  VpnRuntimeState own;
  VpnStateCollaborators collaborators = programCollaborators();
  collaborators.serverLookup = &lookup;
  VpnStateController withLookup(callbacks, bus, locks, engine, own, collaborators, store);
  withLookup.setupListeners();
  struct Case {
    std::string id;
    std::optional<std::string> code;
    EventMap metadata;
    std::string name, country, alias, countryCode;
    bool active;
    std::optional<std::string> hostname;
  };
  // Without a row the name comes from the event and the country from its code: none gives an empty
  // country, "zz" gives "Unknown Location". The server is active unless the metadata says
  // otherwise. With a row the catalogue wins, so "SE" replaces the event's "de".
  const Case cases[] = {
      {"unknown", std::nullopt, EventMap::object(), "Event name", "", "", "", true, ""},
      {"unknown", "de", EventMap{{"serverAlias", "x"}, {"isActive", false}}, "Event name", "Germany", "x", "de", false, ""},
      {"unknown", "zz", EventMap::object(), "Event name", "Unknown Location", "", "zz", true, ""},
      {"known", "de", EventMap::object(), "Catalogue name", "Sweden", "se-1", "SE", false, "se1.example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.code.value_or("-"));
    bus.publish(ServerSelectionEvent(std::nullopt, c.id, "Event name", c.code, c.metadata));
    clock->runPending();
    ASSERT_TRUE(own.connectedServer);
    const Server& s = *own.connectedServer;
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.country, c.country);
    EXPECT_EQ(s.alias, c.alias);
    EXPECT_EQ(s.countryCode, c.countryCode);
    EXPECT_EQ(s.isActive, c.active);
    EXPECT_EQ(s.hostname, c.hostname);
    // City, protocol, load status and source come out the same for each row, with or without a
    // catalogue entry.
    EXPECT_EQ(s.city, "");
    EXPECT_EQ(s.protocol, "");
    EXPECT_EQ(s.loadStatus, std::nullopt);
    EXPECT_EQ(s.source, std::nullopt);
  }
  // The bus belongs to the rig and lives longer than this local controller, so its listeners are
  // taken off before it goes.
  withLookup.disposeListeners();
}

// Whatever the controller changes of what the screens read is in the store
// when the change is done, and every stage the bus announces is one
// announcement of the store: a stage that comes again, a server picked while
// the stage stays, a switch, traffic, and a failure announced for the stage
// that stands.
TEST_F(VpnStateControllerTest, TheStoreNeverLagsTheRuntimeAndAnnouncesEveryStageEvent) {
  int commits = 0;
  auto counting = store.addListener([&] { ++commits; });
  // Runs one action, lets pending work finish and compares the store with a snapshot built afresh
  // from the runtime. The last check asks whether there was a commit at all, not how many.
  const auto step = [&](const char* what, const std::function<void()>& act, bool commitExpected) {
    SCOPED_TRACE(what);
    const int before = commits;
    act();
    clock->runPending();
    VpnConnectionSnapshot expected = VpnConnectionSnapshot::of(runtime);
    // The number of announcements is kept by the store and not by the runtime, so it is copied
    // over here and checked against the bus events on its own.
    expected.stageAnnouncements = store.snapshot().stageAnnouncements;
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(store.snapshot().stageAnnouncements, changes.size());
    EXPECT_EQ(commits > before, commitExpected);
  };
  VpnStatus traffic;
  // Traffic arrives as text, as the engine sends it, and is read as a number: "2048" ends up as
  // 2048 bytes in.
  traffic.byte_in = "2048";
  traffic.byte_out = "512";
  VpnStatusUpdate tick;
  tick.status = traffic;
  // The stage does not change, but the repeat is announced, and the higher announcement count
  // alone makes it a commit.
  step("disconnected again", [&] { apply(VpnStage::disconnected, "sync"); }, true);
  step("and once more", [&] { apply(VpnStage::disconnected, "sync"); }, true);
  step("a server picked", [&] {
    bus.publish(ServerSelectionEvent(std::nullopt, "srv-2", "Paris 2", std::string("fr"), EventMap::object()));
  }, true);
  EXPECT_EQ(store.snapshot().connectedServer->country, "France");
  // A pick equal in every field commits nothing. The next step keeps the id and changes the
  // country code, which does commit, so comparing ids alone would leave an outdated country on the
  // screens.
  step("the same pick", [&] {
    bus.publish(ServerSelectionEvent(std::nullopt, "srv-2", "Paris 2", std::string("fr"), EventMap::object()));
  }, false);
  step("the same id under another country", [&] {
    bus.publish(ServerSelectionEvent(std::nullopt, "srv-2", "Paris 2", std::string("de"), EventMap::object()));
  }, true);
  step("connecting", [&] { connectFresh(); }, true);
  EXPECT_TRUE(store.isConnected());
  // The target is readable from the store while the switch runs and is empty again once the
  // completed event has come.
  step("a switch starts", [&] { bus.publish(VpnServerSwitchStartedEvent("srv-2", "srv-3", "Rome 3")); }, true);
  EXPECT_EQ(store.snapshot().runningSwitchTarget(), "srv-3");
  step("it ends", [&] { bus.publish(VpnServerSwitchCompletedEvent(true, std::nullopt, std::string("srv-3"))); }, true);
  EXPECT_EQ(store.snapshot().runningSwitchTarget(), std::nullopt);
  step("traffic", [&] { engine.statuses.add(tick); }, true);
  EXPECT_EQ(store.snapshot().bytesIn, 2048);
  // Noted before the failure, so the check below counts just the announcements that the failure
  // adds.
  const auto announced = store.snapshot().stageAnnouncements;
  step("a failure", [&] { platform::spawn(controller->handleConnectionError(std::string("Server unreachable"))); },
       true);
  // The error stage and the failure itself.
  EXPECT_EQ(store.snapshot().stageAnnouncements, announced + 2);
  EXPECT_EQ(store.snapshot().stage, VpnStage::error);
  // One second is well past the 100 ms after which the error state turns into disconnected.
  step("the error gives way", [&] { clock->advance(1s); }, true);
  EXPECT_EQ(store.snapshot().stage, VpnStage::disconnected);
}

}  // namespace
}  // namespace nelvo::testing_vpn

// The connection state store and the switch state store: what their
// listeners and subscribers see, and when a switch counts as in progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/providers/server_switch_state_provider.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"

namespace nelvo {
namespace {

using S = VpnConnectionState;

// Takes the gate by value, so the coroutine's own frame keeps it alive while it is suspended. A
// lambda that was itself the coroutine would lose its captures once the lambda object was gone.
platform::Task<void> waitForGate(std::shared_ptr<platform::Completer<void>> gate) { co_await gate->wait(); }

// The arguments of the three-part commit are the state, the previous stage and the new stage, in
// that order. Listeners run inside the commit, while stream subscribers wait for the clock to run
// what is pending.
TEST(VpnConnectionStateStoreTest, CommitNotifiesAtOnceAndStreamsLater) {
  platform::ScopedVirtualClock clock;
  VpnConnectionStateStore store;
  int notified = 0;
  std::vector<VpnStage> seenInListener;
  // Reads the store from inside the listener, which shows that the new snapshot is already in
  // place when listeners are told.
  auto handle = store.addListener([&] {
    ++notified;
    seenInListener.push_back(store.snapshot().stage);
  });
  std::vector<VpnConnectionSnapshot> streamed;
  auto sub = store.stream().listen([&](const VpnConnectionSnapshot& s) { streamed.push_back(s); });

  store.commit(S::connecting, VpnStage::disconnected, VpnStage::connecting);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(streamed.empty());  // the stream delivers in a later turn
  store.commit(S::connecting, VpnStage::disconnected, VpnStage::connecting);  // same triple
  EXPECT_EQ(notified, 1);
  store.commit(S::error, VpnStage::disconnected, VpnStage::connecting);  // same stages, other state
  EXPECT_EQ(notified, 2);
  // Both commits arrive as snapshots of their own and in order. The stream does not merge them
  // into the latest one, and the repeated triple left nothing to deliver.
  clock->runPending();
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_EQ(streamed[0].connectionState, S::connecting);
  EXPECT_EQ(streamed[1].connectionState, S::error);
  EXPECT_EQ(seenInListener, (std::vector<VpnStage>{VpnStage::connecting, VpnStage::connecting}));
}

// The stream has no replay: who subscribes late must read snapshot() for the present state and
// take the stream for what follows.
TEST(VpnConnectionStateStoreTest, LateSubscriberSeesOnlyLaterCommits) {
  platform::ScopedVirtualClock clock;
  VpnConnectionStateStore store;
  store.commit(S::preparing, VpnStage::disconnected, VpnStage::prepare);
  store.commit(S::connecting, VpnStage::prepare, VpnStage::connecting);
  store.commit(S::authenticating, VpnStage::connecting, VpnStage::authenticating);
  // Delivers the three commits before anyone subscribes, so that none of them is still on its way
  // when the subscription starts.
  clock->runPending();
  std::vector<VpnStage> streamed;
  auto sub = store.stream().listen([&](const VpnConnectionSnapshot& s) { streamed.push_back(s.stage); });
  // Gives a replay the chance to arrive. Without this turn the list would be empty whatever the
  // store did.
  clock->runPending();
  EXPECT_TRUE(streamed.empty());
  store.commit(S::connected, VpnStage::authenticating, VpnStage::connected);
  clock->runPending();
  EXPECT_EQ(streamed, (std::vector<VpnStage>{VpnStage::connected}));
  EXPECT_TRUE(store.isConnected());
  EXPECT_EQ(store.snapshot().previousStage, VpnStage::authenticating);
}

// The first row has the state disconnected and the stage reconnect and still counts, so the stage
// is enough to make the intent. Paused, connected, disconnected and error do not count.
TEST(VpnConnectionStateStoreTest, ConnectingIntent) {
  struct Case {
    S state;
    VpnStage stage;
    bool intent;
  };
  const Case cases[] = {
      {S::disconnected, VpnStage::reconnect, true}, {S::preparing, VpnStage::prepare, true},
      {S::waitingConnection, VpnStage::waitConnection, true}, {S::connecting, VpnStage::connecting, true},
      {S::authenticating, VpnStage::authenticating, true},     {S::paused, VpnStage::paused, false},
      {S::connected, VpnStage::connected, false},              {S::disconnected, VpnStage::disconnected, false},
      {S::error, VpnStage::error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.stage));
    // The snapshot's fields start with the stage, the previous stage and then the state, unlike
    // commit(), which takes the state first.
    EXPECT_EQ((VpnConnectionSnapshot{c.stage, VpnStage::disconnected, c.state}).isConnectingIntent(), c.intent);
  }
  // A default snapshot equals the disconnected one field by field, so committing it to a fresh
  // store would change nothing.
  EXPECT_EQ(VpnConnectionSnapshot{},
            (VpnConnectionSnapshot{VpnStage::disconnected, VpnStage::disconnected, S::disconnected}));
}

// A whole snapshot is skipped only when every field is equal, the connected
// server with all its fields; an announcement is a commit even when nothing
// else changed, and the count is the store's own. Stage subscribers hear
// each announcement once, in their place among the stream's subscribers.
TEST(VpnConnectionStateStoreTest, SnapshotCommitsAndAnnouncements) {
  platform::ScopedVirtualClock clock;
  VpnConnectionStateStore store;
  int notified = 0;
  auto handle = store.addListener([&] { ++notified; });
  std::vector<std::string> heard;
  // One stream subscriber is added before the stage subscriber and one after it, so the order of
  // the words heard shows whether the stage subscriber keeps its place.
  auto before = store.stream().listen([&](const VpnConnectionSnapshot&) { heard.push_back("stream"); });
  auto stages = store.onStageAnnounced([&](const VpnConnectionSnapshot& s) {
    heard.push_back("stage " + std::to_string(s.stageAnnouncements));
  });
  auto after = store.stream().listen([&](const VpnConnectionSnapshot&) { heard.push_back("stream"); });
  Server paris;
  paris.id = "srv-1";
  paris.country = "France";
  // Keeps the id srv-1 and changes the country alone, so a comparison by id would wrongly skip the
  // second commit.
  Server berlin = paris;
  berlin.country = "Germany";
  VpnConnectionSnapshot withParis;
  withParis.connectedServer = paris;
  VpnConnectionSnapshot withBerlin = withParis;
  withBerlin.connectedServer = berlin;
  VpnConnectionSnapshot countedElsewhere = withBerlin;
  // A count that differs must neither make the snapshot look new nor replace the store's own
  // count, which stays 0 in that step.
  countedElsewhere.stageAnnouncements = 99;
  // The counts of notifications and announcements are running totals over the whole table, while
  // the words heard belong to one step, since the list is cleared before it.
  struct Step {
    const char* what;
    std::function<void()> act;
    int notified;
    std::uint64_t announcements;
    std::vector<std::string> heard;
  };
  using Heard = std::vector<std::string>;
  const Heard commit = {"stream", "stream"};
  // The steps share one store and build on each other, so their order matters. The triple that
  // stays is skipped because the server snapshots before it are still disconnected, and the triple
  // that moves is counted as an announcement although commit() was called, taking the count from 1
  // to 2.
  const Step steps[] = {
      {"a server", [&] { store.commit(withParis); }, 1, 0, commit},
      {"the same snapshot", [&] { store.commit(withParis); }, 1, 0, {}},
      {"the same id, another country", [&] { store.commit(withBerlin); }, 2, 0, commit},
      {"a count from outside", [&] { store.commit(countedElsewhere); }, 2, 0, {}},
      {"an announcement of the same", [&] { store.announceStage(withBerlin); }, 3, 1, {"stream", "stage 1", "stream"}},
      {"a triple that stays",
       [&] { store.commit(S::disconnected, VpnStage::disconnected, VpnStage::disconnected); }, 3, 1, {}},
      {"a triple that moves", [&] { store.commit(S::connecting, VpnStage::disconnected, VpnStage::connecting); }, 4, 2,
       {"stream", "stage 2", "stream"}},
      {"two announcements in one turn",
       [&] {
         // Announces the store's present snapshot again. Three changes follow in this step, so the
         // notifications go from 4 to 7 while the count goes from 2 to 4.
         store.announceStage(store.snapshot());
         // Read again after the announcement, so that the copy starts from the current count. The
         // changed traffic is an ordinary commit and adds the two stream words in the middle, with
         // no stage word between them.
         VpnConnectionSnapshot traffic = store.snapshot();
         traffic.bytesIn = 512;
         store.commit(traffic);
         store.announceStage(store.snapshot());
       },
       7, 4, {"stream", "stage 3", "stream", "stream", "stream", "stream", "stage 4", "stream"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared before the step acts, so anything found in the list before the clock runs would have
    // been delivered inside the call.
    heard.clear();
    step.act();
    EXPECT_EQ(notified, step.notified);
    EXPECT_EQ(store.snapshot().stageAnnouncements, step.announcements);
    EXPECT_TRUE(heard.empty()) << "subscribers hear in a later turn";
    clock->runPending();
    EXPECT_EQ(heard, step.heard);
  }
  // A subscriber added later hears only later announcements; a cancelled one nothing.
  std::vector<std::uint64_t> late;
  auto lateStages =
      store.onStageAnnounced([&](const VpnConnectionSnapshot& s) { late.push_back(s.stageAnnouncements); });
  // Cancelled only after the late subscriber is in place, so the next announcement has one stage
  // subscriber left to reach.
  stages.cancel();
  heard.clear();
  // The triple moves, so this commit is also announcement 5. The late subscriber hears that one
  // and none of the four before it, and the cancelled one no longer adds its word between the two
  // from the stream.
  store.commit(S::connected, VpnStage::connecting, VpnStage::connected);
  clock->runPending();
  EXPECT_EQ(late, std::vector<std::uint64_t>{5});
  EXPECT_EQ(heard, (Heard{"stream", "stream"}));
  // The triple's commit keeps the rest of the snapshot.
  ASSERT_TRUE(store.snapshot().connectedServer);
  // Berlin was committed several steps ago. The commits of a triple since then replaced the state
  // and the stages and left the server alone.
  EXPECT_EQ(store.snapshot().connectedServer->country, "Germany");
}

// One step of a switch-store scenario and what the store answers after it.
struct SwitchStep {
  // Gets the store, the bus and the locks of its scenario, so the steps can be written once and
  // used again with fresh objects.
  std::function<void(ServerSwitchStateStore&, AppEventBus&, UnifiedLockService&)> act;
  bool inProgress;
  std::optional<std::string> target;  // ui target, else event target
};

// The second argument is the id the store reports as the event's target. The other two are fillers
// that these tests do not look at.
void started(AppEventBus& bus, const std::string& to) { bus.publish(VpnServerSwitchStartedEvent("x", to, "Name")); }
void completed(AppEventBus& bus, bool ok) { bus.publish(VpnServerSwitchCompletedEvent(ok)); }

// A switch can be reported by events and by the user interface, and the table plays the two
// against each other. The store keeps a target for each source, and the interface's target is read
// first.
TEST(ServerSwitchStateStoreTest, ScenarioTable) {
  using Act = std::function<void(ServerSwitchStateStore&, AppEventBus&, UnifiedLockService&)>;
  const Act startA = [](auto&, AppEventBus& b, auto&) { started(b, "a"); };
  const Act complete = [](auto&, AppEventBus& b, auto&) { completed(b, false); };
  // Turning the flag off ends the progress even while a started event is open, but leaves the
  // event's target in place. That is why turning it on again shows target "a" once more.
  const Act uiOff = [](ServerSwitchStateStore& s, auto&, auto&) { s.setUiInProgress(false); };
  const Act uiOn = [](ServerSwitchStateStore& s, auto&, auto&) { s.setUiInProgress(true); };
  // Completing the interface's switch drops that part alone: after a started event the store still
  // reports progress, until the completed event arrives.
  const Act uiDone = [](ServerSwitchStateStore& s, auto&, auto&) { s.completeUiSwitch(); };
  const Act beginB = [](ServerSwitchStateStore& s, auto&, auto&) { s.beginUiSwitch("b"); };
  struct Scenario {
    const char* name;
    std::vector<SwitchStep> steps;
  };
  // In the third scenario the target goes from "a" to "b" when the interface begins, back to "a"
  // when it is done, and to none at the completed event. The last scenario shows that this event
  // clears the interface's part too, even without a started event.
  const Scenario scenarios[] = {
      {"started then ui off", {{startA, true, "a"}, {uiOff, false, "a"}}},
      {"started then ui complete", {{startA, true, "a"}, {uiDone, true, "a"}, {complete, false, std::nullopt}}},
      {"ui target wins, then falls back",
       {{startA, true, "a"}, {beginB, true, "b"}, {uiDone, true, "a"}, {complete, false, std::nullopt}}},
      {"completion alone", {{complete, false, std::nullopt}}},
      {"ui flag alone", {{uiOn, true, std::nullopt}, {uiOff, false, std::nullopt}}},
      {"ui off then on again", {{startA, true, "a"}, {uiOff, false, "a"}, {uiOn, true, "a"}}},
      {"completion clears the ui", {{beginB, true, "b"}, {complete, false, std::nullopt}}},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // Fresh objects for each scenario, so no flag or target leaks into the next one. The store
    // works on the bus and the locks, so it is declared after them and destroyed before them.
    AppEventBus bus;
    UnifiedLockService locks;
    ServerSwitchStateStore store(bus, locks);
    int notified = 0;
    auto handle = store.addListener([&] { ++notified; });
    int step = 0;
    for (const auto& s : sc.steps) {
      SCOPED_TRACE(step++);
      const int before = notified;
      s.act(store, bus, locks);
      // Exactly one notification is expected for each step, even for a completion when nothing was
      // in progress. No clock runs here, so the bus has to reach the store inside publish().
      EXPECT_EQ(notified, before + 1) << "listeners are told at once, inside the change";
      EXPECT_EQ(store.isInProgress(), s.inProgress);
      // Prefers the interface's target and falls back to the event's, so one column of the table
      // covers both.
      EXPECT_EQ(store.uiTargetServerId() ? store.uiTargetServerId() : store.eventTargetServerId(), s.target);
    }
  }
}

// No event is published and no flag is set before the lock is taken, so the first answers come
// from the lock alone.
TEST(ServerSwitchStateStoreTest, SwitchLockAloneCountsAndProviderFollows) {
  platform::ScopedVirtualClock clock;
  AppEventBus bus;
  UnifiedLockService locks;
  ServerSwitchStateStore store(bus, locks);
  ServerSwitchStateProvider provider(store);
  int providerNotified = 0;
  auto handle = provider.addListener([&] { ++providerNotified; });

  auto gate = std::make_shared<platform::Completer<void>>();
  // The operation runs up to the gate inside spawn(), so the lock is held when the next line asks.
  // The outer lambda is a plain function that hands the gate to waitForGate and has no coroutine
  // frame of its own.
  platform::spawn(locks.executeOperation<void>(
      "switch_server", std::function<platform::Task<void>()>([gate] { return waitForGate(gate); })));
  EXPECT_TRUE(store.isInProgress());
  EXPECT_TRUE(provider.isInProgress());
  UnifiedLockService otherLocks;
  // With another lock service passed in, its locks are asked instead, and nobody holds the switch
  // lock there.
  EXPECT_FALSE(store.isInProgress(&otherLocks));
  gate->complete();
  // Completing the gate is not enough: the waiting operation resumes and gives the lock back in a
  // later turn.
  clock->runPending();
  EXPECT_FALSE(store.isInProgress());

  started(bus, "a");
  // The count is 1 after the event, so taking and releasing the lock told no listener. Code that
  // depends on the lock has to ask the store again.
  EXPECT_EQ(providerNotified, 1);
  // A disposed provider stops passing changes on, while the store itself still follows the bus and
  // ends the switch.
  provider.dispose();
  completed(bus, true);
  EXPECT_EQ(providerNotified, 1);
  EXPECT_FALSE(store.isInProgress());
}

}  // namespace
}  // namespace nelvo

// The server switch on the real VPN service, lock service and event bus with
// a scripted engine and connect pipeline, on the virtual clock.
#include "tests/unit/core/services/server_switching/switch_rig.h"

#include "core/services/server_switching/switch_engine.h"
#include "core/services/server_switching/switch_outer_recovery.h"
#include "core/services/server_switching/switch_reconnect_handlers.h"
#include "core/services/server_switching/switch_reconnect_phase.h"
#include "core/services/server_switching/switch_validation.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/errors.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// Turns an outcome into text that one comparison can check: "(running)" while it is pending, an
// empty string for success, otherwise the message of the exception. The separate pending text
// keeps an unfinished request from passing as a successful one.
std::string errorOf(const std::shared_ptr<platform::Completer<void>>& c) {
  if (!c->isCompleted()) return "(running)";
  if (!c->error()) return "";
  try {
    std::rethrow_exception(c->error());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Wraps a connect task as a task without a result, so it fits in a table of paths where only the
// side effects are checked.
platform::Task<void> discard(platform::Task<SwitchConnectResult> task) { (void)co_await std::move(task); }

class ServerSwitchingTest : public SwitchRig {};

TEST_F(ServerSwitchingTest, AConnectedTunnelMovesToTheTargetThroughEveryPhaseWithOneStartAndOneCompletion) {
  connectedToA();
  // Forgets the engine calls made while setting up the tunnel on A, so stops() below counts only
  // the stop made by the switch.
  engine->journal.clear();
  auto outcome = request("B");
  // Ample time: by default the scripted connect comes up 800 ms after it starts.
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  EXPECT_EQ(started, std::vector<std::string>{"B"});
  EXPECT_EQ(completed, std::vector<std::string>{"ok B"});
  // The completion announced once the new tunnel is the state ends the
  // switch's presentation; a finalizing phase after it shows nothing more.
  ASSERT_GE(phases.size(), 3u);
  // Only the first three phases are compared. The size assertion above keeps begin() + 3 inside
  // the vector.
  EXPECT_EQ(std::vector<SwitchPhase>(phases.begin(), phases.begin() + 3),
            (std::vector<SwitchPhase>{SwitchPhase::initiated, SwitchPhase::disconnecting, SwitchPhase::reconnecting}));
  EXPECT_FALSE(screen->switchingMaskActive());
  EXPECT_EQ(stops(), 1);
  ASSERT_EQ(seamlessCalls(), 1);
  EXPECT_EQ(calls[0].intent, "switch");
  EXPECT_EQ(calls[0].serverId, "B");
  EXPECT_EQ(runtime().connectionState, S::connected);
  // The rest of the checks cover what a finished switch must give back: the active id, the lock
  // and the loading state. The selection has to have moved to B as well.
  EXPECT_FALSE(switching->session().activeSwitchId);
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
  EXPECT_FALSE(env.services().loadingStates().isLoadingConnection());
  EXPECT_EQ(coordinator->selectedServer()->id, "B");
}

// With no tunnel to move, the request turns into a plain connect: it holds "connect_vpn" and not
// "switch_server", and it publishes neither switch events nor phases.
TEST_F(ServerSwitchingTest, WithoutATunnelARequestSelectsAndRunsAStandardConnectWithoutTheSwitchLock) {
  auto outcome = request("B");
  // Read before time moves on, because the scripted connect holds this lock only for its 800 ms.
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
  advance(2s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "standard");
  EXPECT_EQ(calls[0].serverId, "B");
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(phases.empty());
  EXPECT_EQ(prefs().getString(nelvo::test::accountDataKey("last_selected_server_id")), "B");
}

// One pause between two taps, and whether the second tap should be acted on. The limit itself
// counts as far enough apart: 149 ms is dropped and 150 ms is handled.
struct TapCase {
  platform::Millis gap;
  bool secondHandled;
};

class SwitchTapTest : public SwitchRig, public ::testing::WithParamInterface<TapCase> {};

TEST_P(SwitchTapTest, TapsLessThan150MsApartAreOneRequestEvenForAnotherServer) {
  // B neither comes up nor fails until 20 s have passed, so its connect is still open when the
  // second tap arrives and no outcome disturbs the checks.
  behaviours["B"].upAfter = std::nullopt;
  behaviours["B"].failAfter = 20s;
  request("B");
  advance(GetParam().gap);
  request("C");
  // The first request connects B; a second one that is not dropped finds
  // that connect under way and starts a switch to C.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(started, GetParam().secondHandled ? std::vector<std::string>{"C"} : std::vector<std::string>{});
  EXPECT_EQ(screen->switchingTargetId(), GetParam().secondHandled ? std::optional<std::string>("C") : std::nullopt);
  // Gives the runs started by the taps time to play out before the fixture is torn down.
  advance(60s);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SwitchTapTest,
                         ::testing::Values(TapCase{100ms, false}, TapCase{149ms, false}, TapCase{150ms, true}),
                         [](const auto& param) { return std::to_string(param.param.gap.count()) + "ms"; });

// A second run must not start beside one that still owns the lock. The request ends quietly: no
// error, no started or completed event, no stop and no connect.
TEST_F(ServerSwitchingTest, ASwitchLockStillOwnedByItsRunEndsANewRequestWithoutAnyEvent) {
  connectedToA();
  test::HeldLock running(env.services().locks(), "switch_server");
  settle();
  auto outcome = request("B");
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(stops(), 0);
  // The lock belongs to the other run, so the refused request must leave it held.
  EXPECT_TRUE(env.services().locks().isOperationActive("switch_server"));
  EXPECT_EQ(runtime().connectionState, S::connected);
}

// Asking for the server already in use succeeds without touching the tunnel, showing the mask or
// publishing a switch event.
TEST_F(ServerSwitchingTest, ARequestForTheServerAlreadyConnectedDoesNothing) {
  connectedToA();
  // Sets up the precondition: the runtime must name A as the connected server. The two assertions
  // below confirm this, since otherwise the request would be an ordinary switch.
  env.services().eventBus().publish(ServerSelectionEvent(std::nullopt, "A", "A server"));
  settle();
  ASSERT_TRUE(runtime().connectedServer);
  ASSERT_EQ(runtime().connectedServer->id, "A");
  auto outcome = request("A");
  advance(5s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(screen->switchingMaskActive());
}

TEST_F(ServerSwitchingTest, AnInactiveTargetIsReportedAndRaisedWhenTheTunnelIsDown) {
  // Works on a copy, so the row shared by the rig stays active. The copy is passed to the service
  // directly because request() looks servers up by id among the rig's rows.
  VpnServer inactive = *row("C");
  inactive.isActive = false;
  auto outcome = std::make_shared<platform::Completer<void>>();
  platform::spawn(platform::detail::completeFrom<void>(
      switching->switchToServer(std::make_shared<const VpnServer>(inactive)), outcome));
  settle();
  ASSERT_TRUE(outcome->isCompleted());
  // The same text reaches both sides: the caller as an exception and the listeners as a failed
  // completion.
  EXPECT_EQ(errorOf(outcome), "Server C server is not active");
  EXPECT_EQ(completed, std::vector<std::string>{"fail C Server C server is not active"});
  EXPECT_TRUE(calls.empty());
}

// The configuration is needed before the old tunnel is given up. When it cannot be had, A stays
// connected, nothing is stopped and a list refresh is requested.
TEST_F(ServerSwitchingTest, AConfigurationThatCannotBeHadLeavesTheOldTunnelAndAsksForAListRefresh) {
  connectedToA();
  engine->journal.clear();
  // The rig caches a configuration for every row during set-up, so the one for C has to be removed
  // to create the failure.
  platform::runTask(env.services().configCache().invalidateConfig("C"));
  auto outcome = request("C");
  advance(6s);
  ASSERT_TRUE(outcome->isCompleted());
  // Here the failure travels only in the completed event. The caller sees no error, unlike with
  // the inactive target while the tunnel is down.
  EXPECT_EQ(errorOf(outcome), "");
  EXPECT_EQ(completed, std::vector<std::string>{"fail C config_unavailable"});
  EXPECT_EQ(refreshSources, std::vector<std::string>{"config_unavailable"});
  EXPECT_EQ(stops(), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_FALSE(screen->switchingMaskActive());
  EXPECT_FALSE(switching->session().activeSwitchId);
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
}

TEST_F(ServerSwitchingTest, TheBoundCancelsARunWhoseTargetNeverComesUpAndTheRecoveryRunsOnceAfterIt) {
  // The scripted connect would give up by itself only after its default 60 s, so it is still
  // pending when the 45 s bound fires.
  behaviours["B"].upAfter = std::nullopt;
  connectedToA();
  const auto begun = platform::Clock::current().monotonicNow();
  auto outcome = request("B");
  // One second short of the bound the request must still be waiting. The next second brings the
  // total to 45 s and ends it.
  advance(44s);
  EXPECT_FALSE(outcome->isCompleted());
  const int connectsBeforeBound = static_cast<int>(calls.size());
  EXPECT_EQ(connectsBeforeBound, 1);
  advance(1s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_NE(errorOf(outcome).find("timed out"), std::string::npos) << errorOf(outcome);
  // The run had ended, and its lock was gone, when the recovery answered.
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
  EXPECT_EQ(completed.size(), 1u);
  // Checks only the start of the text, so the reason that follows "fail B" is left open.
  EXPECT_EQ(completed[0].rfind("fail B", 0), 0u) << completed[0];
  // Nothing of the run drives the tunnel any more: no connect starts, no
  // second outcome is published.
  advance(90s);
  // The 90 s above run well past the scripted 60 s failure, so a leftover of the cancelled run
  // would have had time to start another connect or publish again.
  EXPECT_EQ(static_cast<int>(calls.size()), connectsBeforeBound);
  EXPECT_EQ(completed.size(), 1u);
  EXPECT_GE(platform::Clock::current().monotonicNow() - begun, 45s);
}

// The wait must match the completion to its own target. A success for C arrives while B is still
// down, and the switch has to stay in its reconnecting phase.
TEST_F(ServerSwitchingTest, ASuccessForAnotherServerDoesNotEndTheWait) {
  behaviours["B"].upAfter = std::nullopt;
  connectedToA();
  auto outcome = request("B");
  advance(3s);
  // The foreign event proves something only if a switch is waiting at this moment.
  ASSERT_TRUE(switching->session().activeSwitchId);
  env.services().eventBus().publish(VpnConnectionCompletedEvent(true, std::nullopt, std::string("C")));
  advance(2s);
  EXPECT_FALSE(outcome->isCompleted());
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(screen->switchingPhase(), SwitchPhase::reconnecting);
  // B never comes up by script, so the engine state, the stage and the completion are supplied by
  // hand before the wait may end.
  engine->connected = true;
  engine->currentState = "connected";
  engine->stages.add("connected");
  env.services().eventBus().publish(VpnConnectionCompletedEvent(true, std::nullopt, std::string("B")));
  advance(1s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(completed, std::vector<std::string>{"ok B"});
}

// The engine may say the new tunnel is up before or after the state machine
// applies its "connected"; in either order the switch completes after the
// applied state, and the connected time runs on from before the switch.
class SwitchFinishOrderTest : public SwitchRig, public ::testing::WithParamInterface<int> {};

TEST_P(SwitchFinishOrderTest, TheCompletionFollowsTheAppliedConnectedAndTheConnectedTimeRunsOn) {
  // A positive lag delays the stage and a negative one delays the engine. With the default 800 ms,
  // 600 gives the engine's word at 800 ms and the stage at 1400 ms, while -600 swaps the two.
  behaviours["B"].stageLag = platform::Millis(GetParam());
  connectedToA();
  // A minute on the old tunnel makes a restart visible: a duration that began again during the
  // switch could be at most 10 s at the end, well below the 60 s reached before.
  advance(60s);
  const auto before = service().getConnectionDurationAsDuration();
  ASSERT_GE(before, 60s);
  auto outcome = request("B");
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  EXPECT_EQ(completed, std::vector<std::string>{"ok B"});
  // The rig samples the runtime state when each completion is delivered, so this checks the order
  // of events and not just the final state.
  EXPECT_EQ(completedWhileConnected, std::vector<bool>{true}) << "completed before the tunnel was the state";
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_EQ(coordinator->selectedServer()->id, "B");
  EXPECT_GT(service().getConnectionDurationAsDuration(), before) << "the connected time started again";
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
}

// Engine first (past a tick of the 200 ms watcher), both at once, state first.
INSTANTIATE_TEST_SUITE_P(Orders, SwitchFinishOrderTest, ::testing::Values(600, 0, -600));

// A refusal of the credentials marks B as demoted and moves the same request on to another server.
// The caller sees success, and the only completion names the server that came up.
TEST_F(ServerSwitchingTest, AnAuthenticationRefusalFailsOverToTheNextActiveServer) {
  behaviours["B"].upAfter = std::nullopt;
  behaviours["B"].failAfter = 2s;
  connectedToA();
  auto outcome = request("B");
  advance(2500ms);
  // The scripted connect can fail only with a timeout, so the refusal is published by hand as a
  // completion for B with the authentication text.
  env.services().eventBus().publish(
      VpnConnectionCompletedEvent(false, std::string("VPN authentication failed. Please try again."), std::string("B")));
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  // At least two calls are needed before back() can mean the failover and not the first connect to
  // B.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().intent, "failover");
  EXPECT_NE(calls.back().serverId, "B");
  EXPECT_TRUE(store().isLocallyDemoted("B"));
  EXPECT_EQ(completed, std::vector<std::string>{"ok " + calls.back().serverId});
}

// The refused connect may still be on its own second attempt (fresh
// credentials) when the failover is due: the failover waits for it to end
// instead of counting as skipped.
TEST_F(ServerSwitchingTest, AFailoverWaitsForTheRefusedConnectsOwnSecondAttemptToEnd) {
  behaviours["B"].upAfter = std::nullopt;
  behaviours["B"].failAfter = 2s;
  connectedToA();
  auto outcome = request("B");
  advance(2500ms);
  // Stands in for the second attempt by holding "connect_vpn". It sits in a pointer so that the
  // test can release it in the middle.
  auto secondAttempt = std::make_unique<test::HeldLock>(env.services().locks(), "connect_vpn");
  env.services().eventBus().publish(
      VpnConnectionCompletedEvent(false, std::string("VPN authentication failed. Please try again."), std::string("B")));
  advance(6s);
  // Six seconds with the lock held must bring neither an end nor a completion. A failover counted
  // as skipped would have ended the request here.
  EXPECT_FALSE(outcome->isCompleted());
  EXPECT_TRUE(completed.empty());
  const std::size_t before = calls.size();
  secondAttempt.reset();
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  EXPECT_EQ(errorOf(outcome), "");
  // After the release exactly one more connect follows, and it is the failover.
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().intent, "failover");
  EXPECT_NE(calls.back().serverId, "B");
  EXPECT_EQ(completed, std::vector<std::string>{"ok " + calls.back().serverId});
}

// A run that has announced its end is over for the outer recovery too: the
// failover's tunnel comes up (the connected stage announces the switch) just
// before the 45 s bound and its connect returns just after it, so the bound
// ends a run that already succeeded; or the failover is refused as well and
// the run reports its own failure. The recovery that follows the run's error
// adds no completion, least of all one for the server whose password was
// refused.
struct AnnouncedEndCase {
  const char* name;
  bool alternateComesUp;
};

class SwitchAnnouncedEndTest : public SwitchRig, public ::testing::WithParamInterface<AnnouncedEndCase> {};

TEST_P(SwitchAnnouncedEndTest, TheRecoveryAfterARunThatAnnouncedItsEndReportsNothingMore) {
  const AnnouncedEndCase& c = GetParam();
  behaviours["B"].upAfter = std::nullopt;
  behaviours["B"].failAfter = 2s;
  connectedToA();
  // Taken just before the request with no time passing in between, so it is the moment at which
  // the bound of that request fires.
  const auto bound = platform::Clock::current().monotonicNow() + UnifiedLockService::kLockTimeout;
  // Either A or C may be picked as the alternate, so both get the same script.
  for (const char* id : {"A", "C"}) {
    Behaviour& b = behaviours[id];
    if (c.alternateComesUp) {
      // Aims at the gap around the bound. The connected stage comes 100 ms before it, and with the
      // lag of -200 ms the engine's word and the return of the connect come 100 ms after it.
      b.upAt = bound - 100ms;
      b.stageLag = -200ms;
    } else {
      b.upAfter = std::nullopt;
      b.failAfter = 1s;
    }
  }
  auto outcome = request("B");
  advance(2500ms);
  env.services().eventBus().publish(
      VpnConnectionCompletedEvent(false, std::string("VPN authentication failed. Please try again."), std::string("B")));
  advance(90s);
  ASSERT_TRUE(outcome->isCompleted());
  ASSERT_GE(calls.size(), 2u);
  const std::string alternate = calls.back().serverId;
  EXPECT_EQ(calls.back().intent, "failover");
  EXPECT_NE(alternate, "B");
  if (c.alternateComesUp) {
    // If the failover started later than this, the rig would cut its delay to zero and the stage
    // would no longer fall just before the bound.
    ASSERT_LT(calls.back().at, bound - 100ms) << "the failover must be under way before the bound";
    EXPECT_EQ(completed, std::vector<std::string>{"ok " + alternate});
    EXPECT_EQ(errorOf(outcome), "");
    EXPECT_EQ(runtime().connectionState, S::connected);
  } else {
    // The completion names the last server tried, while the caller gets the original refusal. A
    // further completion for B would break the comparison with a single entry.
    EXPECT_EQ(completed, std::vector<std::string>{"fail " + alternate + " retry_failed"});
    EXPECT_NE(errorOf(outcome).find("authentication failed"), std::string::npos) << errorOf(outcome);
  }
  EXPECT_FALSE(screen->switchingMaskActive());
  EXPECT_FALSE(switching->session().activeSwitchId);
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
  EXPECT_FALSE(env.services().loadingStates().isLoadingConnection());
}

INSTANTIATE_TEST_SUITE_P(Ends, SwitchAnnouncedEndTest,
                         ::testing::Values(AnnouncedEndCase{"FailoverUpAsTheBoundFires", true},
                                           AnnouncedEndCase{"FailoverRefusedToo", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A "connect_vpn" whose run is still going belongs to that run: no path of
// the switch that clears stale locks frees it, and none starts a connect
// beside it.
TEST_F(ServerSwitchingTest, AConnectLockOfARunningConnectIsNeverReleasedByTheStaleLockPaths) {
  auto eng = engineForTest();
  auto run = std::make_shared<SwitchRunContext>(row("B"), "A", "1-B");
  // Makes the hand-built run the current one of the session, as it would be during a real switch.
  eng->session->activeSwitchId = run->switchId;
  test::HeldLock connect(env.services().locks(), "connect_vpn");
  settle();
  advance(4s);  // older than the 3 s after which an idle engine's lock counts as stale
  // Confirms that the lock already counts as stale by its age. Only the fact that its run is still
  // going can protect it in the paths below.
  ASSERT_TRUE(SwitchReconnectEngineLocks::read(*eng).staleConnectLock());
  SwitchSignal signal;
  struct Path {
    const char* name;
    std::function<void()> run;
  };
  // These entries call the components directly. They run one after another against the same held
  // lock, so each path starts with the lock the previous one had to leave alone.
  const std::vector<Path> paths = {
      {"stale locks while disconnected", [&] { SwitchValidation(eng).clearStaleConnectionLocksIfDisconnected(); }},
      {"post-kickoff fallback", [&] { SwitchReconnectPhase::_fallbackKickoff(eng, run, signal, true, false); }},
      {"kickoff observation", [&] { SwitchReconnectPhase::_maybeForceFallbackKickoff(eng, run); }},
      {"rescue",
       [&] { platform::spawn(SwitchOuterRecovery(eng).handleSwitchFailure(row("B"), std::make_exception_ptr(
                                                                                      std::runtime_error("x")))); }},
      {"seamless connect", [&] { platform::spawn(discard(facade->connectSeamless())); }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    path.run();
    // Longer than the eight seconds the rescue waits for its target, so each path has time to do
    // whatever it would do.
    advance(9s);
    EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
    // The list is not cleared between paths, so a connect started late by an earlier path shows up
    // here too.
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(ServerSwitchingTest, AUserCancelAtTheGateEndsTheSwitchWithOneUserCancelEvent) {
  connectedToA();
  // While a switch holds its lock the cancel flag of a disconnect survives
  // the teardown for the switch to read.
  test::HeldLock switchLock(env.services().locks(), "switch_server");
  settle();
  platform::runTask(service().disconnectVpn(false, std::string("user")));
  advance(1s);
  // Without the surviving flag the gate would have nothing to read, and the run would go on to
  // connect.
  ASSERT_TRUE(runtime().connectCancelRequested);
  auto eng = engineForTest();
  auto run = std::make_shared<SwitchRunContext>(row("B"), "A", "2-B");
  eng->session->activeSwitchId = run->switchId;
  // The phase is driven without the service around it, so the mask has to be raised by hand before
  // the test can see it taken down.
  screen->startSwitchingMask("B", "B server");
  platform::runTask(SwitchReconnectPhase::run(eng, run));
  advance(3s);
  EXPECT_EQ(completed, std::vector<std::string>{"fail B user_cancel"});
  // The cancel has to end everything tied to the run: the run is marked aborted, the session
  // forgets it, the mask goes and no connect is made.
  EXPECT_TRUE(run->aborted);
  EXPECT_FALSE(eng->session->activeSwitchId);
  EXPECT_FALSE(screen->switchingMaskActive());
  EXPECT_TRUE(calls.empty());
}

// Without upAfter the target stays down. An empty raised text means that the rescue ends without
// an error.
struct RescueCase {
  const char* name;
  std::optional<platform::Millis> upAfter;
  const char* completion;
  const char* raised;
};

class SwitchRescueTest : public SwitchRig, public ::testing::WithParamInterface<RescueCase> {};

TEST_P(SwitchRescueTest, TheRescueWaitsEightSecondsForTheTargetAfterItsConnectReturned) {
  const RescueCase& c = GetParam();
  behaviours["B"].upAfter = c.upAfter;
  behaviours["B"].failAfter = 1s;
  auto eng = engineForTest();
  eng->session->activeSwitchId = "3-B";
  screen->startSwitchingMask("B", "B server");
  auto outcome = std::make_shared<platform::Completer<void>>();
  platform::spawn(platform::detail::completeFrom<void>(
      SwitchOuterRecovery(eng).handleSwitchFailure(
          row("B"), std::make_exception_ptr(std::runtime_error("Connection failed: refused"))),
      outcome));
  settle();
  if (!c.upAfter) {
    // The wait starts when the connect returns, not when the rescue begins, so the end is due at 1
    // s + 8 s = 9 s and the request must still be open at 8.9 s.
    advance(1s + 7900ms);  // the connect fails after 1 s; the wait has 100 ms left
    EXPECT_FALSE(outcome->isCompleted());
  }
  advance(10s);
  ASSERT_TRUE(outcome->isCompleted());
  // When the rescue fails, the caller gets the error that led to it, "Connection failed: refused",
  // and not the "Connection timeout" of the rescue's own connect.
  EXPECT_EQ(errorOf(outcome), c.raised);
  EXPECT_EQ(completed, std::vector<std::string>{c.completion});
  // The rescue makes one connect and does not repeat it, whether or not the target comes up.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].intent, "switch");
  EXPECT_EQ(calls[0].serverId, "B");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SwitchRescueTest,
    ::testing::Values(RescueCase{"NeverUp", std::nullopt, "fail B Connection failed: refused", "Connection failed: refused"},
                      RescueCase{"UpAfter3s", 3000ms, "ok B", ""}),
    [](const auto& param) { return std::string(param.param.name); });

// The engine reconnecting by itself, or a connect holding "connect_vpn", is
// no moment for the retry's own connect: the retry counts as failed.
TEST_F(ServerSwitchingTest, ARetryWhileTheEngineReconnectsByItselfIsAFailedRetry) {
  connectedToA();
  // The engine's own fields are changed before the stage is reported, so everything that asks sees
  // the same reconnecting engine.
  engine->connected = false;
  engine->currentState = "reconnect";
  stage("reconnect");
  ASSERT_EQ(env.services().connectionStateStore().snapshot().stage, VpnStage::reconnect);
  auto eng = engineForTest();
  auto run = std::make_shared<SwitchRunContext>(row("B"), "A", "4-B");
  eng->session->activeSwitchId = run->switchId;
  auto answer = std::make_shared<platform::Completer<bool>>();
  platform::spawn(platform::detail::completeFrom<bool>(
      SwitchReconnectFailureHandler::handle(eng, run, std::make_exception_ptr(std::runtime_error("Connection failed: error"))),
      answer));
  advance(3s);
  ASSERT_TRUE(answer->isCompleted());
  // The handler answers false instead of raising. It has also published the failure and cleared
  // the active id by then, so no further step is needed to end the switch.
  EXPECT_FALSE(answer->value());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(completed, std::vector<std::string>{"fail B retry_failed"});
  EXPECT_FALSE(eng->session->activeSwitchId);
}

// The window is open at its end: a repeat after 1999 ms is dropped and one after 2000 ms goes out.
// A different server or a different result is published at once.
TEST(SwitchEventPublisherRules, TheSameOutcomeForTheSameServerWithinTwoSecondsIsPublishedOnce) {
  platform::ScopedVirtualClock clock;
  AppEventBus bus;
  struct Case {
    const char* name;
    platform::Millis after;
    bool success;
    const char* server;
    bool published;
  };
  for (const Case& c : {Case{"same failure 1999 ms later", 1999ms, false, "B", false},
                        Case{"same failure 2 s later", 2000ms, false, "B", true},
                        Case{"success for the same server", 10ms, true, "B", true},
                        Case{"failure for another server", 10ms, false, "C", true}}) {
    SCOPED_TRACE(c.name);
    // A new publisher for each row, so the outcome remembered from the previous row cannot
    // suppress this one.
    SwitchEventPublisher publisher(bus);
    ASSERT_TRUE(publisher.publishCompleted("B", false, std::string("retry_failed")));
    clock->advance(c.after);
    // The repeat carries the error "x" where the first carried "retry_failed", so the 1999 ms row
    // also shows that the error text plays no part in the comparison.
    EXPECT_EQ(publisher.publishCompleted(c.server, c.success, c.success ? std::nullopt : std::optional<std::string>("x")),
              c.published);
  }
}

// The class is decided by the text alone, and the case of the letters does not matter. An
// authentication phrase wins even beside "configuration error". "Connection timeout" is terminal,
// while "operation timed out" and a bare "Connection failed" are not.
TEST(SwitchErrorClasses, EveryConnectPathTextFallsInItsClass) {
  struct Case {
    const char* text;
    SwitchErrorClass kind;
  };
  for (const Case& c : {
           Case{"Connection failed: VPN authentication failed. Please try again.", SwitchErrorClass::authentication},
           Case{"Connection failed: Authentication failed", SwitchErrorClass::authentication},
           Case{"AUTH_FAILED: Authentication failed - please check your credentials and try again.",
                SwitchErrorClass::authentication},
           Case{"Connection failed: OpenVPN authentication failed (credentials refused by the server)",
                SwitchErrorClass::authentication},
           Case{"Connection failed: VPN configuration error or authentication failed", SwitchErrorClass::authentication},
           Case{"Connection failed: auth_failed", SwitchErrorClass::authentication},
           Case{"Connection failed: Connection timeout", SwitchErrorClass::terminal},
           Case{"Connection failed: Server unreachable", SwitchErrorClass::terminal},
           Case{"Connection failed: VPN network error or server unreachable", SwitchErrorClass::terminal},
           Case{"Connection timeout: the new server did not come up within 45 s", SwitchErrorClass::terminal},
           Case{"CONNECTION TIMEOUT", SwitchErrorClass::terminal},
           Case{"Connection failed: error", SwitchErrorClass::other},
           Case{"Connection failed during server switch", SwitchErrorClass::other},
           Case{"user_cancel", SwitchErrorClass::other},
           Case{"operation timed out", SwitchErrorClass::other},
       }) {
    EXPECT_EQ(classifySwitchError(c.text), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace nelvo::testing_vpn

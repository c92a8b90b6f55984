// The connect entry against the fake service: refusals before any lease,
// the refused lease, a connect that fails after its lease, the user's cancel
// at every step, the seamless target and a seamless connect that meets a
// running one; and the completion events' 2 s guard.
#include "app_services.h"
#include "core/services/vpn/connect_facade.h"

#include <algorithm>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/services/vpn/vpn_lifecycle_timers.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "platform/async/io_activity.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"

namespace nelvo::testing_vpn {
namespace {

using nlohmann::json;
using test::SessionLeaseApiFixtures;

// Drives the connect facade against a fake HTTP service and a fake engine, and checks which leases
// are started and ended, which events go out and where the connection state settles. standard()
// and seamless() each run one connect to its result, while drain() lets the work left behind
// finish, so checks that no event was published come after it. The cancel test spawns its connect
// instead, because the cancel has to be issued while that connect is under way.
VpnServerRow row(const std::string& id) {
  auto s = std::make_shared<VpnServer>();
  s->id = id;
  s->name = "Server " + id;
  s->country = "Germany";
  s->alias = "de-" + id;
  s->hostname = "s" + id + ".example.net";
  s->ipAddress = "203.0.113." + id;
  return s;
}

// Turns the stored exception into text that can be compared: empty when there is no error, "?" for
// something not derived from std::exception.
std::string errorOf(const ConnectResult& r) {
  if (!r.error) return "";
  try {
    std::rethrow_exception(r.error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "?";
}

// Records the server id of each started event and the error text of each completed one, so tests
// can compare both the number and the content of what was published.
class ConnectFacadeTest : public SessionLeaseEnv {
 protected:
  void SetUp() override {
    SessionLeaseEnv::SetUp();
    // Reset here and in TearDown, since this state is static and would otherwise carry over
    // between tests.
    CatalogFeedbackApiService::resetForTesting();
    // The configuration is fetched from the fake service too.
    const std::string base = fake.baseUrl() + "/api/v1";
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
    started = AppServices::current().eventBus().subscribeToType<VpnConnectionStartedEvent>(
        [this](const VpnConnectionStartedEvent& e) { startedEvents.push_back(e.serverId); });
    // A completion without an error is stored as an empty string, so the size of the list counts
    // successes as well as failures.
    completed = AppServices::current().eventBus().subscribeToType<VpnConnectionCompletedEvent>(
        [this](const VpnConnectionCompletedEvent& e) { completedEvents.push_back(e.error.value_or("")); });
  }
  void TearDown() override {
    CatalogFeedbackApiService::resetForTesting();
    SessionLeaseEnv::TearDown();
  }
  ConnectResult standard(VpnServerRow r) {
    return platform::runTask(AppServices::current().connectFacade().connectStandard(env.services().locks(), std::move(r), service()));
  }
  // Uses the switch intent throughout, which the lease request carries as start_intent "switch".
  // The target is an id that may be missing from the list or not given at all.
  ConnectResult seamless(VpnServerRow selected, VpnServerRows list, std::optional<std::string> target) {
    return platform::runTask(AppServices::current().connectFacade().connectSeamless(std::move(selected), env.services().locks(),
                                                                      std::move(list), SessionStartIntent::switch_,
                                                                      std::move(target), service()));
  }
  // Waits for requests in flight first and settles afterwards, so that work queued by their
  // answers runs too. A failed ASSERT leaves only this helper, not the test that called it.
  void drain() {
    ASSERT_TRUE(platform::runLoopUntil([] { return platform::IoActivity::inFlight() == 0; }));
    settle();
  }

  std::vector<std::string> startedEvents, completedEvents;
  platform::Subscription started, completed;
};

TEST_F(ConnectFacadeTest, NothingIsLeasedWhileAConnectOrSwitchRunsOrWithoutAnAccount) {
  for (const char* lock : {"connect_vpn", "switch_server"}) {
    // The lock is released at the end of each pass, so the second pass shows that switch_server
    // alone is enough to suppress a connect.
    test::HeldLock held(env.services().locks(), lock);
    settle();
    ConnectResult r = standard(row("42"));
    EXPECT_TRUE(r.suppressed) << lock;
    EXPECT_FALSE(r.success) << lock;
  }
  // Both locks are free by now, so the missing account is the only reason left to refuse. It comes
  // back as an error and not as suppressed.
  platform::runTask((*AppServices::current().accountAuthService()).logout());
  ConnectResult denied = standard(row("42"));
  EXPECT_FALSE(denied.suppressed);
  EXPECT_EQ(errorOf(denied), "sign_in_required");
  drain();
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(startedEvents.empty());
  EXPECT_TRUE(completedEvents.empty());
}

TEST_F(ConnectFacadeTest, NoRowIsRefusedBeforeTheLease) {
  ConnectResult r = standard(nullptr);
  EXPECT_EQ(errorOf(r), "No server selected");
  EXPECT_TRUE(starts().empty());
}

TEST_F(ConnectFacadeTest, ALeaseRefusedThreeTimesRefusesTheConnectWithoutAnnouncingIt) {
  // The route gives the same refusal to every request, so each attempt of the facade meets it.
  fake.on("POST", SessionLeaseApiFixtures::kStartPath, SessionLeaseApiFixtures::refusal(429, "rate_limited", 1));
  ConnectResult r = standard(row("42"));
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.suppressed);
  EXPECT_EQ(errorOf(r), "SessionLeaseConnectException(rate_limited)");
  EXPECT_EQ(starts().size(), 3u);
  drain();
  EXPECT_TRUE(startedEvents.empty());
  // No lease was ever granted, so there is none to end.
  EXPECT_EQ(stops(), 0);
}

TEST_F(ConnectFacadeTest, AConnectThatFailsAfterItsLeaseEndsTheLeaseAndIsPublishedOnce) {
  // The fake serves no configuration for this server: the pipeline fails.
  ConnectResult r = standard(row("42"));
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.suppressed);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ((*starts()[0].json())["start_intent"], "connect");
  // The request that ends the lease may still be under way when the connect returns, so the loop
  // runs until the service has received it.
  ASSERT_TRUE(platform::runLoopUntil([&] { return !ends(101).empty(); }));
  drain();
  EXPECT_TRUE(logged("Session lease ended id=101 reason=connect_failed"));
  EXPECT_EQ(startedEvents, std::vector<std::string>{"42"});
  // The facade and the state machine both report it; one event goes out.
  EXPECT_EQ(completedEvents.size(), 1u);
  EXPECT_FALSE(lease().activeLease());
}

// The user's disconnect (the disconnect button) or cancel (the main screen's
// cancel while connecting) at any moment after the click wins: the attempt
// ends disconnected, without an engine left running and without a lease.
TEST_F(ConnectFacadeTest, AUsersCancelAtAnyMomentAfterTheClickEndsDisconnectedWithoutEngineOrLease) {
  // Each moment has its own trigger below: a direct call after the spawn, the handler of the lease
  // or configuration route, or a log line of the running connect.
  enum class Moment { atTheClick, leaseRequest, configDownload, prepare, engineStarted };
  const struct {
    const char* name;
    Moment moment;
    bool engineStarts;
  } moments[] = {{"right after the click", Moment::atTheClick, false},
                 {"while the lease is asked for", Moment::leaseRequest, false},
                 {"while the configuration downloads", Moment::configDownload, false},
                 {"during prepare", Moment::prepare, false},
                 {"after the engine started", Moment::engineStarted, true}};
  // "user" goes through the disconnect facade, "user_cancel" straight to the VPN service. Both
  // must end in the same state.
  const char* const kinds[] = {"user", "user_cancel"};
  const std::string configPath = "/api/v1/vpn/servers/42/config";
  const std::string profile =
      "client\ndev tun\nproto udp\nremote 203.0.113.42 1194\n<ca>\nca\n</ca>\n<cert>\ncert\n</cert>\n<key>\nkey\n</key>\n";
  for (const auto& m : moments) {
    for (const std::string kind : kinds) {
      SCOPED_TRACE(std::string(m.name) + ", " + kind);
      fake.clearRequests();
      engine->journal.clear();
      // Every round downloads the configuration afresh.
      platform::runTask(env.services().configCache().invalidateConfig("42"));
      bool cancelIssued = false;
      // A trigger can fire more than once in a round, for example when its log line is repeated.
      // The flag is set before anything is spawned, so only the first one cancels.
      auto cancel = [&] {
        if (cancelIssued) return;
        cancelIssued = true;
        if (kind == "user") {
          // The service is passed as a parameter and not captured: parameters are kept in the
          // coroutine frame, while captures would be gone with the temporary lambda once the task
          // is suspended.
          platform::spawn([](UnifiedVpnService& s) -> platform::Task<void> {
            DisconnectResult r = co_await AppServices::current().disconnectFacade().disconnectForUser(s);
            (void)r;
          }(service()));
        } else {
          platform::spawn(service().disconnectVpn(true, std::string("user_cancel")));
        }
      };
      // The plain lease routes go in first, then the routes of this moment are put over them.
      test::SessionLeaseApiFixtures::install(fake, leases);
      if (m.moment == Moment::leaseRequest) {
        // The cancel is issued while the request is being answered, and the answer still grants
        // lease 555. The client thus receives a lease for an attempt that is already cancelled and
        // has to end it.
        fake.on("POST", test::SessionLeaseApiFixtures::kStartPath, [&](const test::FakeRequest&) {
          cancel();
          return test::FakeResponse::json(
              201, json{{"success", true}, {"data", {{"session", {{"id", 555}, {"lease_token", "t-555"}}}}}});
        });
      }
      fake.on("GET", configPath, [&](const test::FakeRequest&) {
        // This trigger depends on the configuration having been invalidated above: an entry cached
        // in an earlier round could spare the download, and the cancel would never be issued.
        if (m.moment == Moment::configDownload) cancel();
        return test::FakeResponse::json(200, json{{"success", true}, {"data", {{"ovpn", profile}}}});
      });
      // The wording of these two log lines is part of the test. If either changes, its cancel is
      // not issued and the cancelIssued check below reports it.
      platform::Subscription steps = AppLogger::appLogStream().listen([&](const std::string& line) {
        if (m.moment == Moment::prepare && line.find("Connect pipeline: preparing") != std::string::npos) cancel();
        if (m.moment == Moment::engineStarted && line.find("platform startVpn returned") != std::string::npos)
          cancel();
      });

      // Shared with the spawned coroutine, so the result has a place to go however long the
      // connect takes.
      auto outcome = std::make_shared<platform::Completer<ConnectResult>>();
      platform::spawn([](UnifiedVpnService& s, UnifiedLockService& locks,
                         std::shared_ptr<platform::Completer<ConnectResult>> done) -> platform::Task<void> {
        ConnectResult r = co_await AppServices::current().connectFacade().connectStandard(locks, row("42"), s);
        done->complete(std::move(r));
      }(service(), env.services().locks(), outcome));
      if (m.moment == Moment::atTheClick) cancel();
      ASSERT_TRUE(platform::runLoopUntil([&] { return outcome->isCompleted(); }));
      // The listener refers to variables of this round, so it must not receive lines after the
      // round is over.
      steps.cancel();
      const ConnectResult& r = outcome->value();
      EXPECT_TRUE(cancelIssued);
      // A cancel is an outcome of its own: neither a success nor an error to show to the user.
      EXPECT_TRUE(r.cancelled);
      EXPECT_FALSE(r.success);
      EXPECT_FALSE(r.error) << errorOf(r);
      // The connection state, the local lease, the leases held by the service and the open
      // requests need not settle together, so the wait covers all four.
      ASSERT_TRUE(platform::runLoopUntil([&] {
        return runtime().connectionState == VpnConnectionState::disconnected && !lease().activeLease() &&
               leases->activeIds().empty() && platform::IoActivity::inFlight() == 0;
      }));
      drain();
      EXPECT_EQ(runtime().connectionState, VpnConnectionState::disconnected);
      EXPECT_EQ(runtime().stage, VpnStage::disconnected);
      EXPECT_FALSE(engine->connected);
      const auto started = std::count(engine->journal.begin(), engine->journal.end(), "startVpn");
      // Only the cancel after the engine start finds startVpn in the journal, exactly once. For
      // the four earlier moments the count has to be zero.
      EXPECT_EQ(started, m.engineStarts ? 1 : 0);
      if (started) {
        // The last word to the engine was a stop.
        auto last = std::find_if(engine->journal.rbegin(), engine->journal.rend(),
                                 [](const std::string& call) { return call == "startVpn" || call == "stopVpn"; });
        // The journal holds at least one startVpn here, so the reverse search cannot come back
        // empty.
        EXPECT_EQ(*last, "stopVpn");
      }
      if (m.moment == Moment::leaseRequest) {
        EXPECT_EQ(ends(555).size(), 1u);
      }
      // Nothing of the cancelled attempt acts later: past the connect wait
      // and the watchdog the state is still disconnected, the engine was not
      // started again and no error was raised.
      const auto journalBefore = engine->journal.size();
      // Positions are kept as counts and not as iterators, because both containers can grow and
      // reallocate while time is advanced.
      const auto linesBefore = logLines.size();
      // Advancing by the sum of both limits passes the later one even if it only began to run when
      // the other expired.
      advance(VpnConnectCoordinator::kWaitLimit + VpnLifecycleTimers::kConnectionTimeout);
      drain();
      EXPECT_EQ(runtime().connectionState, VpnConnectionState::disconnected);
      EXPECT_EQ(runtime().stage, VpnStage::disconnected);
      EXPECT_EQ(std::count(engine->journal.begin() + journalBefore, engine->journal.end(), "startVpn"), 0);
      for (auto l = logLines.begin() + linesBefore; l != logLines.end(); ++l)
        EXPECT_EQ(l->find("Stage transition"), std::string::npos) << *l;
      EXPECT_FALSE(lease().activeLease());
      EXPECT_FALSE(lease().isHeartbeating());
      // The routes of this round hold references to it: plain answers again.
      test::SessionLeaseApiFixtures::install(fake, leases);
      // Replaces the download handler, which refers to this round's moment and cancel function.
      fake.on("GET", configPath, test::FakeResponse::json(404, json{{"success", false}}));
    }
  }
}

// Target 43 is in the list and is leased. Target 99 is not, so the selected row 42 is used, as it
// is when no target is given.
TEST_F(ConnectFacadeTest, ASeamlessConnectTakesTheTargetFromTheListElseTheSelection) {
  struct Case {
    const char* name;
    std::optional<std::string> target;
    std::int64_t leasedServer;
  } cases[] = {{"listed target", "43", 43}, {"unlisted target", "99", 42}, {"no target", std::nullopt, 42}};
  for (const auto& c : cases) {
    fake.clearRequests();
    // The result is ignored: the server named in the lease request already shows which row was
    // chosen.
    seamless(row("42"), {row("41"), row("43")}, c.target);
    ASSERT_EQ(starts().size(), 1u) << c.name;
    EXPECT_EQ((*starts()[0].json())["server_id"], c.leasedServer) << c.name;
    EXPECT_EQ((*starts()[0].json())["start_intent"], "switch") << c.name;
    drain();
  }
  // With no selection to fall back on and 99 not in the list, there is no row to connect to.
  ConnectResult none = seamless(nullptr, {row("41")}, "99");
  EXPECT_EQ(errorOf(none), "Target server not found");
}

TEST_F(ConnectFacadeTest, ASeamlessConnectMeetingARunningConnectEndsTheLeaseItPutInPlace) {
  // Another connect takes the connect lock after this one's lock test, while
  // it starts its lease: the pipeline refuses, the answer is "suppressed",
  // and the lease naming this target does not outlive the attempt.
  std::unique_ptr<test::HeldLock> running;
  fake.on("POST", SessionLeaseApiFixtures::kStartPath, [&](const test::FakeRequest&) {
    running = std::make_unique<test::HeldLock>(env.services().locks(), "connect_vpn");
    return test::FakeResponse::json(
        201, json{{"success", true}, {"data", {{"session", {{"id", 555}, {"lease_token", "t-555"}}}}}});
  });
  // The list is empty, so target 42 resolves to the selected row.
  ConnectResult r = seamless(row("42"), {}, "42");
  EXPECT_TRUE(r.suppressed);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(platform::runLoopUntil([&] { return !ends(555).empty(); }));
  drain();
  EXPECT_EQ(ends(555).size(), 1u);
  EXPECT_TRUE(logged("Session lease ended id=555 reason=connect_failed"));
  EXPECT_FALSE(lease().activeLease());
  EXPECT_FALSE(lease().isHeartbeating());
  // A refusal of this kind is not a failed connect: nothing is published.
  EXPECT_TRUE(completedEvents.empty());
  // Nothing of it acts later either.
  advance(platform::Millis(60'000));
  // Another drain gives a late second end request the chance to show up before the count is
  // checked again.
  drain();
  EXPECT_EQ(ends(555).size(), 1u);
  EXPECT_FALSE(lease().activeLease());
}

// A completion is dropped when server and outcome match one published less than 2000 ms before. At
// 1600 the server differs and at 1700 the outcome, so both go out. At 4800 the last one is 3100 ms
// old. 6799 is 1999 ms after 4800 and is dropped, 6800 is exactly 2000 ms after it and goes out.
// The limit itself is therefore outside the window, and a dropped completion does not extend it.
TEST_F(ConnectFacadeTest, CompletionsRepeatedWithinTwoSecondsArePublishedOnce) {
  struct Step {
    long atMs;
    bool success;
    const char* server;
    bool published;
  } steps[] = {{0, false, "42", true},    {1500, false, "42", false}, {1600, false, "43", true},
               {1700, true, "43", true},  {4800, true, "43", true},   {6799, true, "43", false},
               {6800, true, "43", true}};
  auto& publisher = AppServices::current().connectEvents();
  long now = 0;
  for (const auto& s : steps) {
    // The steps give absolute times while advance() takes a difference: from 1500 to 1600 it moves
    // 100 ms.
    advance(platform::Millis(s.atMs - now));
    now = s.atMs;
    ConnectCompletion c;
    c.source = "vpn_state_phase_handlers";
    c.serverId = s.server;
    c.success = s.success;
    EXPECT_EQ(publisher.publishCompleted(c), s.published) << s.atMs;
  }
}

}  // namespace
}  // namespace nelvo::testing_vpn

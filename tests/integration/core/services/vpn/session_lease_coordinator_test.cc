// The session lease against the fake service: the start body, answers that
// cannot be read, the retry pauses on virtual time, the heartbeat, the
// expiry watch, the enforced disconnect, the bounded end and the lease rule
// of each disconnect origin.
#include "app_services.h"
#include "core/services/vpn/session_lease_coordinator.h"

#include "core/models/wall_time.h"
#include "platform/async/io_activity.h"
#include "platform/io/loopback.h"
#include "tests/fakes/hang_up_server.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"

namespace nelvo::testing_vpn {
namespace {

using nlohmann::json;
using test::FakeLeases;
using test::FakeResponse;
using test::SessionLeaseApiFixtures;

class SessionLeaseTest : public SessionLeaseEnv {
 protected:
  // Virtual time of each start request, as it arrives.
  void recordStarts(FakeResponse answer) {
    // Takes over the start path for the rest of the test or until the next call, and gives the
    // same answer every time, so the number of arrivals shows how often the coordinator tried.
    fake.on("POST", SessionLeaseApiFixtures::kStartPath, [this, answer](const test::FakeRequest&) {
      arrivals.push_back(platform::Clock::current().monotonicNow().count());
      return answer;
    });
  }
  // Gives the pauses between neighbouring starts in milliseconds, one fewer than there were
  // starts. A start that was not repeated gives an empty list.
  std::vector<long> gaps() const {
    std::vector<long> out;
    for (std::size_t i = 1; i < arrivals.size(); ++i) out.push_back(arrivals[i] - arrivals[i - 1]);
    return out;
  }
  // Formats a time relative to the current wall clock as the service would send it. A negative
  // value gives an expiry that has already passed.
  static std::string isoIn(platform::Millis from) {
    return WallTimes::toIso8601Utc(WallTimes::now() + std::chrono::duration_cast<std::chrono::microseconds>(from));
  }
  // Everything sent has been answered and what the answers started has run.
  void drain() {
    ASSERT_TRUE(platform::runLoopUntil([] { return platform::IoActivity::inFlight() == 0; }));
    settle();
  }
  // Grows across calls, so a test with several cases must clear it before each one or the gap
  // between two cases would count as a pause.
  std::vector<long> arrivals;
};

TEST_F(SessionLeaseTest, TheStartNamesTheServerByNumberAndStableKey) {
  struct Case {
    const char* name;
    Server server;
    SessionStartIntent intent;
    json expected;  // the body without "device_id"
  };
  Server uuid = server("9b2f6c1e-3f0d-4c55-8b1a-6d2f0e7c4a10");
  // This server keeps its host name, which shows that an alias containing a bar wins over the key
  // made of host and address. The blanks around the alias must not reach the body.
  Server barAlias = server("17");
  barAlias.alias = "  de|fra|01 ";
  Server noHost = server("0");
  noHost.hostname.reset();
  Server bare = server("srv-x");
  bare.hostname.reset();
  bare.alias = " ";
  // The number is sent only when the id is a positive whole number, so 42 and 17 go out but 0 does
  // not. The stable key is the alias if it has a bar, else host name and address joined by a bar,
  // else the plain alias, else the id. The last server has a blank alias and no host, which leaves
  // "srv-x".
  const Case cases[] = {
      {"numeric id", server("42"), SessionStartIntent::connect,
       json{{"start_intent", "connect"}, {"server_id", 42}, {"stable_key", "fra1.example.net|203.0.113.7"}}},
      {"opaque id", uuid, SessionStartIntent::switch_,
       json{{"start_intent", "switch"}, {"stable_key", "fra1.example.net|203.0.113.7"}}},
      {"alias with a bar", barAlias, SessionStartIntent::failover,
       json{{"start_intent", "failover"}, {"server_id", 17}, {"stable_key", "de|fra|01"}}},
      {"no host name, id 0", noHost, SessionStartIntent::connect,
       json{{"start_intent", "connect"}, {"stable_key", "de-fra-01"}}},
      {"nothing but the id", bare, SessionStartIntent::connect, json{{"start_intent", "connect"}, {"stable_key", "srv-x"}}},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto result = startLease(c.server, c.intent);
    ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(result)) << c.name;
    ASSERT_EQ(starts().size(), 1u) << c.name;
    json body = *starts()[0].json();
    EXPECT_EQ(body["device_id"], deviceId()) << c.name;
    body.erase("device_id");
    EXPECT_EQ(body, c.expected) << c.name;
    EXPECT_EQ(starts()[0].header("Authorization"), "Bearer " + user->token) << c.name;
    // The fake counts nextId up with each lease it grants, so the newest lease is one below it.
    EXPECT_EQ(lease().activeLease()->id, leases->nextId - 1) << c.name;
  }
  // Each new start ended the lease before it.
  drain();
  // Five leases were granted, but only the last may still be active. The drain before this is
  // needed because a start returns without waiting for the end of the lease it replaces.
  EXPECT_EQ(leases->activeIds(), std::vector<std::int64_t>{leases->nextId - 1});
}

TEST_F(SessionLeaseTest, AnswersThatCannotBeReadGiveNoLeaseOrNoExpiry) {
  // Wraps a session in the envelope of a successful start, so a case only has to name the fields
  // it is about.
  auto session = [](json s) { return FakeResponse::json(201, json{{"success", true}, {"data", {{"session", s}}}}); };
  // An id sent as text is still usable, and an unreadable expiry costs only the expiry, not the
  // lease. An answer that is not JSON gives no lease and no error code, while a 500 without a code
  // gets one made from its status, "http_500".
  struct Case {
    const char* name;
    FakeResponse answer;
    bool leased;
    std::int64_t id;
    std::optional<std::string> errorCode;
  } cases[] = {
      {"not JSON", FakeResponse{200, {{"Content-Type", "text/html"}}, "<p>ok</p>"}, false, 0, std::nullopt},
      {"id as text", session({{"id", "77"}, {"lease_token", "t-77"}}), true, 77, std::nullopt},
      {"unreadable expiry", session({{"id", 78}, {"lease_token", "t"}, {"expires_at", "next tuesday"}}), true, 78,
       std::nullopt},
      {"500 without code", FakeResponse::json(500, json{{"message", "boom"}}), false, 0, "http_500"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    fake.on("POST", SessionLeaseApiFixtures::kStartPath, c.answer);
    auto result = startLease();
    EXPECT_EQ(SessionLeaseCoordinator::isStartSuccess(result), c.leased) << c.name;
    EXPECT_EQ(result.errorCode, c.errorCode) << c.name;
    EXPECT_EQ(starts().size(), 1u) << c.name;  // none of them is tried again
    if (c.leased) {
      EXPECT_EQ(lease().activeLease()->id, c.id) << c.name;
      EXPECT_FALSE(lease().activeLease()->expiresAt) << c.name;
    }
  }
}

// A rate-limited start is tried three times, which gives two pauses. The wait asked for is kept
// between 500 ms and 15 s, so 20 s becomes 15000 and 0 s becomes 500. Without a hint it is 3000,
// and the code is matched whatever its case. A 403 is final, so there is no pause at all.
TEST_F(SessionLeaseTest, RefusedStartsArePausedAsTheRefusalAsks) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::vector<long> pauses;
  } cases[] = {
      {"429 asking 20 s", SessionLeaseApiFixtures::refusal(429, "rate_limited", 20), {15000, 15000}},
      {"429 asking 0 s", SessionLeaseApiFixtures::refusal(429, "rate_limited", 0), {500, 500}},
      {"429 without hint", SessionLeaseApiFixtures::refusal(429, "RATE_LIMITED"), {3000, 3000}},
      {"403", SessionLeaseApiFixtures::refusal(403, "forbidden"), {}},
  };
  for (const auto& c : cases) {
    arrivals.clear();
    recordStarts(c.answer);
    auto result = startLease();
    EXPECT_FALSE(SessionLeaseCoordinator::isStartSuccess(result)) << c.name;
    EXPECT_EQ(gaps(), c.pauses) << c.name;
    EXPECT_FALSE(lease().activeLease()) << c.name;
  }
}

TEST_F(SessionLeaseTest, ANetworkFailureIsRepeatedOnlyWhenTheRequestCannotHaveArrived) {
  // Nobody listens: nothing reached the service, so the start is tried three times.
  env.useApi("http://127.0.0.1:" + std::to_string(platform::reservePort()) + "/api/v1");
  auto refused = startLease();
  EXPECT_EQ(refused.errorCode, "network_error");
  // Status 0 marks that no HTTP answer came, which sets this failure apart from a refusal by the
  // service.
  EXPECT_EQ(refused.status, 0);
  // The pause doubles from 300 to 600 ms between the three attempts.
  EXPECT_TRUE(logged("Session lease start retry 1/3 after network_error: waiting 300ms"));
  EXPECT_TRUE(logged("Session lease start retry 2/3 after network_error: waiting 600ms"));

  // The connection was open when it broke: the service may have made a lease.
  listenToLog();
  // Accepts the connection and then breaks it. The log was started afresh just before, as the
  // retry lines of the first half would otherwise fail the check that nothing was retried.
  test::HangUpServer hangUp;
  env.useApi(hangUp.baseUrl() + "/api/v1");
  auto broken = startLease();
  EXPECT_EQ(broken.errorCode, "network_error");
  // Repeating here could leave a second lease on the service that nobody holds, so the coordinator
  // must give up after one attempt and say so in the log.
  EXPECT_FALSE(logged("Session lease start retry"));
  EXPECT_TRUE(logged("Session lease start not repeated"));
}

TEST_F(SessionLeaseTest, TheExpiryForcesTheTunnelDownOneSecondAfterIt) {
  // The quiet time ends 1 ms before the forced disconnect. An expiry 10000 ms ahead plus the one
  // second of grace is 11000, so nothing may happen up to 10999 and the next millisecond must
  // trigger it.
  struct Case {
    const char* name;
    platform::Millis ahead;
    platform::Millis quietFor;  // nothing happens within this time
  } cases[] = {{"10 s ahead", platform::Millis(10000), platform::Millis(10999)},
               // Past what 32 bits of milliseconds hold (24.9 days): a watch
               // kept in a main-loop timeout would wrap and fire at once. Every
               // periodic timer of the service ticks through this on the
               // virtual clock, so a longer span only costs time.
               {"beyond 2^31 ms ahead", platform::Millis(2'147'500'000LL), platform::Millis(2'147'500'999LL)},
               {"already past", platform::Millis(-5000), platform::Millis(0)}};
  for (const auto& c : cases) {
    tunnelUp();
    // Bringing the tunnel up may leave entries in the journal. Clearing it makes the stop count
    // below belong to this case alone.
    engine->journal.clear();
    // Must be set before the start, because the start answer carries the expiry to the
    // coordinator.
    leases->expiresAt = isoIn(c.ahead);
    ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease())) << c.name;
    const std::int64_t id = lease().activeLease()->id;
    // With an expiry already past there is no quiet time to check: the disconnect has to come
    // without the clock being moved.
    if (c.quietFor.count() > 0) {
      advance(c.quietFor);
      EXPECT_TRUE(ends(id).empty()) << c.name;
      EXPECT_EQ(stops(), 0) << c.name;
      advance(platform::Millis(1));
    }
    ASSERT_TRUE(platform::runLoopUntil([&] { return runtime().connectionState == VpnConnectionState::disconnected; }))
        << c.name;
    // The forced disconnect must end the lease exactly once, although both the expiry and the
    // disconnect itself could do it.
    EXPECT_EQ(ends(id).size(), 1u) << c.name;
    EXPECT_EQ(stops(), 1) << c.name;
    EXPECT_EQ(runtime().lastDisconnectOrigin, "session_lease_expired") << c.name;
    EXPECT_TRUE(logged("Session lease ended id=" + std::to_string(id) + " reason=session_lease_expired")) << c.name;
    EXPECT_FALSE(lease().activeLease()) << c.name;
    // Enforcement has to be over again, or the next case's expiry could find it still running.
    EXPECT_FALSE(lease().isEnforcing()) << c.name;
  }
}

TEST_F(SessionLeaseTest, TheHeartbeatReportsUsageEvery45SecondsOnlyWhileConnected) {
  ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease()));
  const std::int64_t id = lease().activeLease()->id;
  tunnelUp();
  lease().onTunnelConnected();
  drain();
  // The first report goes out as soon as the tunnel is connected; the 45 seconds are counted from
  // there.
  ASSERT_EQ(usages(id).size(), 1u);
  const json body = *usages(id)[0].json();
  EXPECT_EQ(body["device_id"], deviceId());
  EXPECT_EQ(body["lease_token"], "lease-token-" + std::to_string(id));
  // Down and up are seen from the device: bytes received are bytes_down and bytes sent are
  // bytes_up.
  EXPECT_EQ(body["bytes_down"], runtime().bytesIn);
  EXPECT_EQ(body["bytes_up"], runtime().bytesOut);
  advance(platform::Millis(44999));
  drain();
  EXPECT_EQ(usages(id).size(), 1u);
  advance(platform::Millis(1));
  drain();
  EXPECT_EQ(usages(id).size(), 2u);
  // A usage answer with a new expiry moves the watch.
  leases->expiresAt = isoIn(platform::Millis(120000));
  // The expiry was set about 45 s after the connection, to 120 s ahead, so it would force the
  // tunnel down near 166 s. The test ends near 136 s, before the watch can interfere with the
  // counts.
  advance(platform::Millis(45000));
  drain();
  ASSERT_EQ(usages(id).size(), 3u);
  EXPECT_TRUE(lease().activeLease()->expiresAt);
  // Down, the heartbeat goes on but reports nothing.
  engine->connected = false;
  engine->currentState = "disconnected";
  stage("disconnected");
  advance(platform::Millis(1000));
  leases->expiresAt.reset();
  // Crosses the moment of the next beat. The timer still runs, but with the tunnel down it must
  // send nothing, so the count stays at 3.
  advance(platform::Millis(45000));
  drain();
  EXPECT_EQ(usages(id).size(), 3u);
  EXPECT_TRUE(lease().isHeartbeating());
}

TEST_F(SessionLeaseTest, MustDisconnectEndsTheLeaseAndForcesTheTunnelDownOnce) {
  leases->mustDisconnect = true;
  // A "true" that is text is no instruction.
  fake.enqueue("POST", FakeLeases::usagePath(leases->nextId),
               FakeResponse::json(200, json{{"success", true}, {"data", {{"must_disconnect", "true"}}}}));
  // The start takes the id that nextId held above, so the queued answer meets this lease's first
  // usage report. Later reports get the fake's normal answer, where must_disconnect is a real
  // boolean.
  ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease()));
  const std::int64_t id = lease().activeLease()->id;
  tunnelUp();
  engine->journal.clear();
  lease().onTunnelConnected();
  drain();
  EXPECT_EQ(usages(id).size(), 1u);
  EXPECT_TRUE(lease().activeLease());
  EXPECT_EQ(stops(), 0);

  // The second beat brings the real instruction. Its reason quota_exceeded becomes the disconnect
  // origin session_lease_quota, and the lease end and the engine stop must each happen once.
  advance(SessionLeaseCoordinator::kHeartbeat);
  ASSERT_TRUE(platform::runLoopUntil([&] { return runtime().connectionState == VpnConnectionState::disconnected; }));
  drain();
  EXPECT_TRUE(logged("Session lease must_disconnect reason=quota_exceeded"));
  EXPECT_EQ(ends(id).size(), 1u);
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(runtime().lastDisconnectOrigin, "session_lease_quota");
  EXPECT_FALSE(lease().activeLease());
  // With the lease gone the heartbeat must stop too, unlike a tunnel that is merely down, where it
  // goes on.
  EXPECT_FALSE(lease().isHeartbeating());
}

TEST_F(SessionLeaseTest, AnEndTheServiceNeverAnswersReturnsAfterTwoSeconds) {
  ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease()));
  const std::int64_t id = lease().activeLease()->id;
  fake.stall("POST", FakeLeases::endPath(id));
  bool done = false;
  // Spawned so the clock can be moved while the end waits. The flag is passed as a parameter and
  // so stays reachable for the coroutine after this statement.
  platform::spawn([](bool* flag) -> platform::Task<void> {
    co_await AppServices::current().sessionLease().endActive("user", true);
    *flag = true;
  }(&done));
  // The clock may move only once the request is out, so that the 2000 ms, 1999 and then 1, measure
  // the wait for the answer.
  ASSERT_TRUE(platform::runLoopUntil([&] { return ends(id).size() == 1; }));
  EXPECT_FALSE(lease().activeLease());  // forgotten before it was sent
  advance(platform::Millis(1999));
  EXPECT_FALSE(done);
  advance(platform::Millis(1));
  ASSERT_TRUE(platform::runLoopUntil([&] { return done; }));
  EXPECT_TRUE(logged("Session lease end timed out (reason=user); continuing"));
  // A second end finds nothing to end.
  platform::runTask(lease().endActive("user", true));
  // The lease was dropped when the first end was sent, so an end that timed out is not sent again.
  EXPECT_EQ(ends(id).size(), 1u);
}

TEST_F(SessionLeaseTest, AUsageAnswerArrivingAfterTheEndSetsNoLease) {
  ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease()));
  const std::int64_t id = lease().activeLease()->id;
  tunnelUp();
  engine->journal.clear();
  // The late answer brings the lease back with an expiry already past: were
  // it taken, the tunnel would be forced down.
  json late{{"success", true},
            {"data", {{"session", {{"id", id}, {"lease_token", "x"}, {"expires_at", isoIn(platform::Millis(-1000))}}}}}};
  FakeResponse delayed = FakeResponse::json(200, late);
  // The delay keeps the usage answer on its way while the lease is ended, which is the order this
  // test is about.
  delayed.delayMs = 200;
  fake.enqueue("POST", FakeLeases::usagePath(id), delayed);
  lease().onTunnelConnected();
  // The end may start only after the usage request has arrived; otherwise the report might not be
  // sent at all and nothing would be tested.
  ASSERT_TRUE(platform::runLoopUntil([&] { return usages(id).size() == 1; }));
  platform::runTask(lease().endActive("disconnect", false));
  drain();
  // Leaves time for a wrongly armed watch to fire: the expiry lies one second back, so with its
  // second of grace it would be due at once.
  advance(platform::Millis(2000));
  EXPECT_FALSE(lease().activeLease());
  EXPECT_EQ(stops(), 0);
  // Ending the lease alone does not take the tunnel down, so it must still be connected here.
  EXPECT_EQ(runtime().connectionState, VpnConnectionState::connected);
}

TEST_F(SessionLeaseTest, EachDisconnectOriginEndsOrKeepsTheLeaseByItsRule) {
  // The user's own disconnects end the lease and wait for the answer; the tray exit and a missing
  // origin end it too, but no waiting is required. Switches and pre_connect keep the lease, and
  // "Failover_SWITCH" shows that case does not matter. session_lease_quota keeps it here because
  // the enforcement ends the lease itself.
  struct Case {
    std::optional<std::string> origin;
    bool ended;
    bool awaited;  // the end is answered before the disconnect returns
  } cases[] = {{"user", true, true},          {"user_cancel", true, true},   {"force", true, true},
               {"system_tray_exit", true, false}, {std::nullopt, true, false}, {"server_switch", false, false},
               {"Failover_SWITCH", false, false}, {"pre_connect", false, false}, {"session_lease_quota", false, false}};
  for (const auto& c : cases) {
    const std::string name = c.origin.value_or("none");
    ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease())) << name;
    const std::int64_t id = lease().activeLease()->id;
    tunnelUp();
    platform::runTask(service().disconnectVpn(true, c.origin));
    // Read before the drain, so it holds only if the service had handled the end by the time the
    // disconnect returned. For the other origins the timing is not checked.
    if (c.awaited) { EXPECT_TRUE(leases->leases[id].ended) << name; }
    drain();
    advance(platform::Millis(1000));
    // Requests are counted per lease id, so the end that the next start sends for a kept lease
    // does not disturb the following case.
    EXPECT_EQ(ends(id).size(), c.ended ? 1u : 0u) << name;
    EXPECT_EQ(lease().activeLease().has_value(), !c.ended) << name;
  }
}

}  // namespace
}  // namespace nelvo::testing_vpn

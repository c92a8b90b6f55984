// The unified VPN service's start-up, stored state, health and snapshots on
// the real preference store, with a scripted engine on the virtual clock.
#include "app_services.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include <nlohmann/json.hpp>

#include "core/services/vpn/vpn_connection_context.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_persistence_adapter.h"
#include "platform/async/spawn.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;
using json = nlohmann::ordered_json;

// Adds nothing to the rig and gives the plain tests a suite name of their own, apart from the
// table-driven one.
class UnifiedVpnServiceTest : public UnifiedVpnServiceRig {};

// Writes a saved state in the form the service stores. The previous stage, the 61000 ms and the
// error differ from a fresh service's values, so a test can tell whether the text was read or
// ignored. The index stands for the connection state, with 5 as connected.
json storedState(int index, const std::string& stage, std::optional<json> server = std::nullopt) {
  json j = {{"connectionState", index},
            {"vpnState", stage},
            {"previousVpnState", "authenticating"},
            {"accumulatedConnectionTime", 61000},
            {"connectedAt", "2026-12-14T15:13:09.123"},
            {"lastError", "Server unreachable"},
            {"timestamp", "2026-12-14T15:20:00.000"}};
  // Without a server the key is missing altogether; it is not written as null.
  if (server) j["connectedServer"] = *server;
  return j;
}

// An empty id makes a server that cannot be restored, and the empty flag is the default because
// stored servers may lack one.
json storedServer(const std::string& id = "srv-1", const std::string& flag = "") {
  return {{"id", id},          {"name", "Frankfurt 1"}, {"country", "Germany"},
          {"city", "Frankfurt"}, {"countryCode", "DE"},  {"alias", "de-fra-1"},
          {"flag", flag},      {"flagUrl", nullptr}};
}

// The index and stage are what is stored; the rest is what the runtime must show after start-up.
struct RestoreCase {
  std::string name;
  int index;
  std::string stage;
  S state;
  std::string vpnState;
  bool keepsServer;
  bool keepsError;
};

// GoogleTest finds this by its name and prints a failing case by its label instead of dumping its
// bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public UnifiedVpnServiceRig, public ::testing::WithParamInterface<RestoreCase> {};

// Only a connected state survives a restart; any other is shown
// disconnected, since no engine runs for it any more and a half-made
// connect left in place would refuse every later connect.
TEST_P(RestoreTest, StoredStateComesBackAsTheRuleSays) {
  const auto& c = GetParam();
  // Must be written before start(), since the stored text is read during start-up.
  prefs().setString("unified_vpn_state", storedState(c.index, c.stage, storedServer()).dump());
  // The engine confirms a connected tunnel, so the first pass keeps it.
  engine->currentState = c.state == S::connected ? "connected" : "disconnected";
  engine->connected = c.state == S::connected;
  start();
  EXPECT_EQ(runtime().connectionState, c.state);
  EXPECT_EQ(vpnStageWord(runtime().stage), c.vpnState);
  // The previous stage, the gathered time and the start time come back in every row, also where
  // the state itself falls back to disconnected.
  EXPECT_EQ(runtime().previousStage, VpnStage::authenticating);
  EXPECT_EQ(runtime().accumulatedConnectionTime, 61s);
  EXPECT_TRUE(runtime().connectedAt.has_value());
  EXPECT_EQ(runtime().connectedServer.has_value(), c.keepsServer);
  // The stored error is kept for connected and for disconnected. States that are turned into
  // disconnected on the way in lose it.
  EXPECT_EQ(runtime().lastError.has_value(), c.keepsError);
  // A restored connected state refuses a new connect, and the rest of the table must allow one.
  EXPECT_EQ(service().canConnect(), c.state != S::connected);
  EXPECT_TRUE(logged("Persisted state loaded"));
}

// The case's label becomes part of the test's name, so labels must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreTest,
    ::testing::Values(RestoreCase{"Connected", 5, "connected", S::connected, "connected", true, true},
                      RestoreCase{"Connecting", 3, "connecting", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Error", 8, "error", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Disconnecting", 6, "disconnecting", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Preparing", 1, "prepare", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Authenticating", 4, "authenticating", S::disconnected, "disconnected", false,
                                  false},
                      RestoreCase{"Paused", 7, "paused", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Unknown", 9, "unknown", S::disconnected, "disconnected", false, false},
                      RestoreCase{"Disconnected", 0, "disconnected", S::disconnected, "disconnected", false, true}),
    [](const auto& param) { return param.param.name; });

// The stored keys country_code and flag_url are accepted as well as the camel-case ones. The
// server comes back active although the text says nothing about it.
TEST_F(UnifiedVpnServiceTest, RestoredServerGetsTheGlobeForAnEmptyFlagAndReadsSnakeCaseKeys) {
  json server = {{"id", "p-7"}, {"name", "Tokyo"}, {"country", "Japan"}, {"alias", "nelvo|tokyo"},
                 {"country_code", "JP"}, {"flag_url", "https://example.invalid/jp.png"}, {"flag", ""}};
  prefs().setString("unified_vpn_state", storedState(5, "connected", server).dump());
  engine->currentState = "connected";
  start();
  ASSERT_TRUE(runtime().connectedServer);
  EXPECT_EQ(runtime().connectedServer->id, "p-7");
  EXPECT_EQ(runtime().connectedServer->flag, "🌍");
  EXPECT_EQ(runtime().connectedServer->countryCode, "JP");
  EXPECT_EQ(runtime().connectedServer->flagUrl, "https://example.invalid/jp.png");
  EXPECT_TRUE(runtime().connectedServer->isActive);
  // The restored store commit, then the pass that confirmed it.
  EXPECT_EQ(env.services().connectionStateStore().snapshot().connectionState, S::connected);
}

// Two parts of the text are bad, the server's empty id and the date, yet the connected state is
// kept. Only a fault in the state or the stage makes the whole text useless, as the next test
// shows.
TEST_F(UnifiedVpnServiceTest, RestoredConnectedFieldsThatCannotBeReadAreLeftOut) {
  json stored = storedState(5, "connected", storedServer(""));
  stored["connectedAt"] = "not a date";
  prefs().setString("unified_vpn_state", stored.dump());
  engine->currentState = "connected";
  start();
  EXPECT_EQ(runtime().connectionState, S::connected);
  // No stored start: the first pass gives the connected clock its start now.
  ASSERT_TRUE(runtime().connectedAt.has_value());
  // The virtual clock stands still between the pass and this check, so the two times can be
  // compared exactly.
  EXPECT_EQ(WallTimes::toEpochMs(*runtime().connectedAt), clock->wallNowMs());
  EXPECT_FALSE(runtime().connectedServer.has_value());
}

// The five texts fail in different ways: an index of 10, one past the highest in the restore
// table, an index given as text, a stage given as a number, broken JSON, and an array where an
// object belongs. None may stop start-up or be taken over in part.
TEST_F(UnifiedVpnServiceTest, UnreadableStoredStateIsIgnoredAsAWholeWithAWarning) {
  json textIndex = storedState(5, "connected");
  textIndex["connectionState"] = "5";
  json numberStage = storedState(5, "connected");
  numberStage["vpnState"] = 5;
  for (const std::string& text :
       {storedState(10, "connected", storedServer()).dump(), textIndex.dump(), numberStage.dump(),
        std::string("{not json"), std::string("[5]")}) {
    // A new environment for each text, with the old service dropped first, so that service()
    // builds one on the fresh services.
    test::AppTestEnv fresh(options(engine));
    vpn.reset();
    // Clears the lines and listens anew. Otherwise the warning of an earlier text would satisfy
    // the check for this one.
    listenToLog();
    prefs().setString("unified_vpn_state", text);
    engine->currentState = "connected";
    start();
    // The initial values stay; the engine's tunnel is then taken up by the pass (B3).
    EXPECT_EQ(runtime().previousStage == VpnStage::authenticating, false) << text;
    EXPECT_EQ(runtime().accumulatedConnectionTime, 0s) << text;
    EXPECT_FALSE(runtime().connectedServer.has_value()) << text;
    EXPECT_TRUE(logged("Failed to load persisted VPN state: ")) << text;
    // Disposed here, while the services of this round still exist; the member env belongs to the
    // outer test.
    platform::runTask(vpn->dispose());
    vpn.reset();
  }
}

// The stage is played and settled before the key is read, because saving finishes in a later turn.
// The numbers 3 and 5 are the same indexes the restore table reads back.
TEST_F(UnifiedVpnServiceTest, TheSavedStateCarriesTheServerOnlyWhenConnected) {
  start();
  Server server;
  server.id = "srv-9";
  server.name = "Oslo";
  // A connecting tunnel is saved without its server.
  stage("connecting");
  json saved = json::parse(*prefs().getString("unified_vpn_state"));
  EXPECT_EQ(saved["connectionState"], 3);
  EXPECT_FALSE(saved.contains("connectedServer"));
  stage("connected");
  saved = json::parse(*prefs().getString("unified_vpn_state"));
  EXPECT_EQ(saved["connectionState"], 5);
  EXPECT_EQ(saved["vpnState"], "connected");
  // The start time is stored as text, the form that storedState uses too.
  EXPECT_TRUE(saved["connectedAt"].is_string());
}

TEST_F(UnifiedVpnServiceTest, FirstStartWritesTheDefaultConfigurationAndEverConnectedStaysFalse) {
  // The rest of the test means something only if no configuration was there before the start.
  ASSERT_FALSE(prefs().containsKey("unified_vpn_config"));
  start();
  const json config = json::parse(*prefs().getString("unified_vpn_config"));
  EXPECT_EQ(config, VpnPersistenceAdapter::defaultServiceConfig());
  // This json type keeps its keys in the order they were written, so the first key can be checked.
  EXPECT_EQ(config.begin().key(), "sync_interval_seconds");
  EXPECT_FALSE(service().hasEverConnectedVpn());
  EXPECT_TRUE(runtime().isInitialized);
  EXPECT_TRUE(runtime().isInitialSyncComplete);
  // The first connected phase sets the flag for good.
  stage("connected");
  // The flag shows at once in the service and is also in the preferences, from where a later start
  // can read it.
  EXPECT_TRUE(service().hasEverConnectedVpn());
  EXPECT_EQ(prefs().getBool("vpn_has_ever_connected"), true);
}

// A bad period falls back to its default with a warning instead of keeping
// the timers after it from starting.
TEST_F(UnifiedVpnServiceTest, BadStoredPeriodsFallBackAndEveryTimerStarts) {
  // The first text is valid JSON with a word for one period and 0 for the other, and the second is
  // no JSON at all. Each must end in the same default periods.
  for (const std::string& text : {std::string(R"({"health_check_interval_minutes":"often","metrics_save_interval_minutes":0})"),
                                  std::string("{corrupt")}) {
    // Both rounds need preferences without saved metrics, since the missing key is the proof that
    // nothing was saved in the first five minutes.
    test::AppTestEnv fresh(options(engine));
    vpn.reset();
    prefs().setString("unified_vpn_config", text);
    start();
    EXPECT_TRUE(service().lifecycleTimers().isSyncTimerActive()) << text;
    // The metrics are saved after the default 10 minutes, the health check every 5.
    advance(5min);
    EXPECT_EQ(counter("health_checks"), 1) << text;
    EXPECT_FALSE(prefs().containsKey("unified_vpn_metrics")) << text;
    advance(5min);
    EXPECT_TRUE(prefs().containsKey("unified_vpn_metrics")) << text;
    // The history is written by the time the metrics are, after ten minutes.
    EXPECT_TRUE(prefs().containsKey("unified_vpn_history")) << text;
    // A corrupt text stays as it is until something writes the key.
    EXPECT_EQ(*prefs().getString("unified_vpn_config"), text);
    platform::runTask(vpn->dispose());
    vpn.reset();
  }
}

// Three checks in three minutes prove that the stored period is used, as the default of five
// minutes would give none by then.
TEST_F(UnifiedVpnServiceTest, AConfiguredOneMinuteHealthPeriodChecksEveryMinute) {
  prefs().setString("unified_vpn_config", R"({"health_check_interval_minutes":1})");
  start();
  advance(3min);
  EXPECT_EQ(counter("health_checks"), 3);
}

// Before initialize() the health is critical, whatever the errors are. Afterwards five recent
// errors are still healthy and the sixth turns it to warning.
TEST_F(UnifiedVpnServiceTest, RecentErrorsKeepTheTenNewestAndHealthTurnsToWarningAboveFive) {
  EXPECT_EQ(platform::runTask(service().checkHealth()), ServiceHealth::critical);
  start();
  EXPECT_EQ(platform::runTask(service().checkHealth()), ServiceHealth::healthy);
  // Each failed pass is one recent error.
  for (int i = 1; i <= 11; ++i) {
    // Makes the engine's state query fail with a text of its own, so the entries that are kept can
    // be told apart.
    engine->stateFailure = "failure " + std::to_string(i);
    sync();
    if (i == 5) {
      EXPECT_EQ(platform::runTask(service().checkHealth()), ServiceHealth::healthy);
    } else if (i == 6) {
      EXPECT_EQ(platform::runTask(service().checkHealth()), ServiceHealth::warning);
    }
  }
  // The log still has the first failure, which the list of recent errors has already dropped.
  EXPECT_TRUE(logged("State synchronization failed: failure 1"));
  const auto& metrics = service().metricsStore();
  // Eleven errors go in and ten stay, newest first: failure 11 is at the front, failure 2 at the
  // back, and failure 1 is gone.
  ASSERT_EQ(metrics.recentErrors.size(), 10u);
  EXPECT_EQ(metrics.recentErrors.front().at("message"), "failure 11");
  EXPECT_EQ(metrics.recentErrors.back().at("message"), "failure 2");
}

TEST_F(UnifiedVpnServiceTest, SnapshotJsonNeverHoldsThePassword) {
  VpnRuntimeState state;
  state.connectionState = S::connected;
  // The fields are given by position: the user name is the second and the password the third. A
  // mix-up here would make the check below look for the wrong text.
  state.lastConfig = VpnConfig{"Oslo", "alice", "s3cret-pass", "client\n", "srv-9", "no-osl-1", "Norway"};
  Server server;
  server.id = "srv-9";
  server.name = "Oslo";
  state.connectedServer = server;
  // One microsecond short of 62 seconds. The JSON must give 61999 ms, cut off and not rounded up
  // to 62000.
  state.accumulatedConnectionTime = std::chrono::microseconds(61'999'999);
  const json j = VpnStateData::of(state).toJson();
  // Searches the whole text, so a password copied into another field would be found as well. The
  // next check looks for the key.
  EXPECT_EQ(j.dump().find("s3cret-pass"), std::string::npos);
  EXPECT_FALSE(j["lastConfig"].contains("password"));
  EXPECT_EQ(j["lastConfig"]["username"], "alice");
  EXPECT_EQ(j["state"], 5);
  EXPECT_EQ(j["serverId"], "srv-9");
  EXPECT_EQ(j["accumulatedConnectionTime"], 61999);
  std::vector<std::string> keys;
  // Fixes the names and their order. The two times were not set in the state, but their keys are
  // still written.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "serverName", "serverId", "connectedAt", "lastError", "lastConfig",
                                            "accumulatedConnectionTime", "sessionStartTime"}));
}

// The lock service passed to the second call changes nothing, because the instance that exists is
// returned as it is. Locks must therefore be given at the first call.
TEST_F(UnifiedVpnServiceTest, ASecondBootstrapReturnsTheFirstInstance) {
  auto first = UnifiedVpnService::bootstrap();
  UnifiedLockService otherLocks;
  auto second = UnifiedVpnService::bootstrap(&otherLocks);
  EXPECT_EQ(first, second);
  EXPECT_EQ(AppServices::current().unifiedVpnService(), first);
}

TEST_F(UnifiedVpnServiceTest, ASecondInitializeDuringTheFirstWaitsAndALaterOneOnlySynchronises) {
  engine->hang = true;  // the first pass waits the full 2 s on the engine
  auto firstDone = std::make_shared<bool>(false);
  auto secondDone = std::make_shared<bool>(false);
  // The lambda captures nothing, and the service and the flag come in as parameters, so the
  // coroutine does not depend on the lambda object while it waits. The shared flag stays valid for
  // as long as the task holds it.
  auto mark = [](UnifiedVpnService& s, std::shared_ptr<bool> done) -> platform::Task<void> {
    co_await s.initialize();
    *done = true;
  };
  platform::spawn(mark(service(), firstDone));
  platform::spawn(mark(service(), secondDone));
  // Lets both calls run as far as they can. The second must not report itself done while the first
  // is still waiting for the engine.
  settle();
  EXPECT_FALSE(*secondDone);
  // Passes the limit on the engine's answer, which releases the first call and with it the second.
  advance(2s);
  settle();
  EXPECT_TRUE(*firstDone);
  EXPECT_TRUE(*secondDone);
  // One check for leftovers after two calls: the start-up work ran once, and the second caller
  // waited for its result.
  EXPECT_EQ(engine->leftoverChecks, 1);
  engine->hang = false;
  const int queries = engine->stateQueries;
  start();
  // A call after start-up costs one more state query and does not repeat the check for leftovers.
  EXPECT_EQ(engine->stateQueries, queries + 1);
  EXPECT_EQ(engine->leftoverChecks, 1);
}

// The engine hangs for good, so every wait on it during start-up needs a limit. The service ends
// up disconnected and usable within 5 seconds of virtual time.
TEST_F(UnifiedVpnServiceTest, StartUpCompletesWhenTheEngineNeverAnswers) {
  engine->hang = true;
  start();
  EXPECT_TRUE(runtime().isInitialSyncComplete);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_LE(clock->monotonicNow(), platform::Millis(5000));
}

// Blanks around the id are trimmed before the comparison. An id of nothing but blanks, or that of
// another server, leaves the connected server in place.
TEST_F(UnifiedVpnServiceTest, ClearSelectedServerIfIdTrimsAndIgnoresBlanks) {
  prefs().setString("unified_vpn_state", storedState(5, "connected", storedServer("srv-1", "🇩🇪")).dump());
  engine->currentState = "connected";
  start();
  service().clearSelectedServerIfId("   ");
  EXPECT_TRUE(runtime().connectedServer.has_value());
  service().clearSelectedServerIfId("srv-2");
  EXPECT_TRUE(runtime().connectedServer.has_value());
  service().clearSelectedServerIfId("  srv-1 ");
  EXPECT_FALSE(runtime().connectedServer.has_value());
}

// The context has no server of its own to keep in step: when the service clears its server, the
// context gives none at once.
TEST_F(UnifiedVpnServiceTest, TheConnectionContextNamesTheConnectedServerWhileTheServiceLives) {
  prefs().setString("unified_vpn_state", storedState(5, "connected", storedServer("srv-1", "🇩🇪")).dump());
  engine->currentState = "connected";
  start();
  ASSERT_TRUE(VpnConnectionContext::selectedServer());
  EXPECT_EQ(VpnConnectionContext::selectedServer()->id, "srv-1");
  service().clearSelectedServerIfId("srv-1");
  EXPECT_FALSE(VpnConnectionContext::selectedServer());
  platform::runTask(vpn->dispose());
  vpn.reset();
  // Replaces the services after the old one is disposed and released. Asking the context with no
  // VPN service in place must still give an answer, namely no server.
  env.restart();
  EXPECT_FALSE(VpnConnectionContext::selectedServer());
}

TEST_F(UnifiedVpnServiceTest, DisposeStopsEveryTimer) {
  start();
  platform::runTask(service().dispose());
  EXPECT_FALSE(service().lifecycleTimers().isSyncTimerActive());
  // Counted after the dispose, so queries made by the start-up do not matter.
  const int queries = engine->stateQueries;
  // Long enough for six health checks at the default five minutes, so a timer left running would
  // show in the counts below.
  advance(30min);
  EXPECT_EQ(engine->stateQueries, queries);
  EXPECT_EQ(counter("health_checks"), 0);
  // The engine is disposed along with the service, and exactly once up to this point.
  EXPECT_EQ(engine->disposals, 1);
}

// The rule is a static function, so the test needs no service or clock. A missing or empty origin,
// a server switch and the step before a connect leave reconnecting allowed, since a new connection
// may follow. An end asked for by the user or forced by the session must not be undone by a
// reconnect.
TEST(UnifiedVpnServiceOrigins, SuppressReconnectTable) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"server_switch", false}, {"pre_connect", false},
      {"user", true},        {"user_cancel", true}, {"session_lease_quota", true},
      {"fcm_session_expired", true}, {"session_lease_expired", true}};
  for (const auto& [origin, suppress] : cases)
    EXPECT_EQ(UnifiedVpnService::shouldSuppressReconnectAfterDisconnect(origin), suppress) << origin.value_or("none");
}

}  // namespace
}  // namespace nelvo::testing_vpn

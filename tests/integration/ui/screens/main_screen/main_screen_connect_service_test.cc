// The main screen's connect service with the real connect facade, session
// lease, catalogue feedback, unified VPN service (scripted engine) and lock
// service against FakeNelvoService, the real state provider and server
// coordinator over a recording server manager, on the virtual clock. The
// screen's callbacks are recorded.
#include "app_services.h"
#include "ui/screens/main_screen/main_screen_connect_service.h"

#include <memory>
#include <string>
#include <vector>

#include "core/models/vpn_server.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

VpnServerRow catalogueRow(std::size_t n) {
  return std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(n)));
}

struct Done {
  bool finished = false;
};

// Both parameters are taken by value, so the coroutine frame keeps them alive after start() has
// returned. The outcome from attempt is dropped: finished says that the task ended, not that it
// succeeded, and the tests read success or failure from the dialogs, the engine and the provider.
platform::Task<void> runInto(platform::Task<void> task, std::shared_ptr<Done> done) {
  auto ran = co_await platform::attempt(std::move(task));
  (void)ran;
  done->finished = true;
}

class MainScreenConnectServiceTest : public SessionLeaseEnv {
 protected:
  // The order follows who points at whom: the coordinator needs the manager, the provider gets the
  // address of loading, and makeService() takes raw pointers to the coordinator and the manager,
  // so the service is built after them.
  void SetUp() override {
    SessionLeaseEnv::SetUp();
    CatalogFeedbackApiService::resetForTesting();
    catalogue.catalogueCount = 3;
    catalogue.install(fake);
    const std::string base = fake.baseUrl() + "/api/v1";
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
    manager = std::make_unique<test::FakeServerManager>(
        env.services().serverList(), VpnServerRows{catalogueRow(1), catalogueRow(2), catalogueRow(3)});
    platform::runTask(manager->loadServerList());
    // Makes row 1 the selected server, which is why the tests below expect "cat-1" to be tried
    // first, demoted or saved.
    platform::runTask(manager->selectServer(manager->list[0], false));
    coordinator = std::make_unique<MainScreenServerCoordinator>(*manager, MainScreenServerCoordinator::Hooks{},
                                                                env.services().serverList());
    auto sources = env.services().mainScreenSources();
    sources.loading = &loading;
    provider = std::make_unique<MainScreenStateProvider>(sources);
    connectService = makeService();
    fake.clearRequests();
  }
  // The service goes first because it holds raw pointers to the coordinator and manager and
  // callbacks that capture this fixture; those members live on until the fixture itself is
  // destroyed.
  void TearDown() override {
    connectService.reset();
    CatalogFeedbackApiService::resetForTesting();
    SessionLeaseEnv::TearDown();
  }
  // The provider is handed over as a function that reads the member at call time, while the
  // coordinator and manager go in as plain pointers and must not be replaced while the service
  // lives. The UI callbacks record into the fixture instead of showing anything.
  std::unique_ptr<MainScreenConnectService> makeService() {
    MainScreenConnectService::Dependencies d;
    d.provider = [this]() -> MainScreenStateProvider& { return *provider; };
    d.coordinator = coordinator.get();
    d.showErrorDialog = [this](const std::string& text) { dialogs.push_back(text); };
    d.openServerPicker = [this] { ++pickerOpens; };
    d.showSnackBar = [this](const std::string& text, platform::Millis duration) {
      snackBars.push_back(text);
      snackBarDurations.push_back(duration);
    };
    d.vpnService = vpn;
    d.serverManager = manager.get();
    return std::make_unique<MainScreenConnectService>(std::move(d));
  }
  std::shared_ptr<Done> start(platform::Task<void> task) {
    auto done = std::make_shared<Done>();
    platform::spawn(runInto(std::move(task), done));
    return done;
  }
  // Lets the HTTP exchanges of the fake service and the loop turns run.
  void pump() {
    platform::runLoopFor(platform::Millis(150));
    settle();
  }
  std::vector<test::FakeRequest> feedback() {
    return fake.requests("POST", test::SessionLeaseApiFixtures::kFeedbackPath);
  }
  // Settles first so that work still queued has logged. A line adds 1 when it contains the text,
  // however often the text occurs in it.
  int logCount(const std::string& part) {
    settle();
    int n = 0;
    for (const auto& l : logLines) n += l.find(part) != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the provider goes before loading and the
  // coordinator before the manager it refers to. The catalogue starts empty and SetUp raises it to
  // three servers before installing it.
  test::ServerCatalogue catalogue{0};
  LoadingStateManager loading;
  std::unique_ptr<test::FakeServerManager> manager;
  std::unique_ptr<MainScreenServerCoordinator> coordinator;
  std::unique_ptr<MainScreenStateProvider> provider;
  std::unique_ptr<MainScreenConnectService> connectService;
  std::vector<std::string> dialogs, snackBars;
  std::vector<platform::Millis> snackBarDurations;
  int pickerOpens = 0;
};

TEST_F(MainScreenConnectServiceTest, TwoQuickTapsStartOneConnect) {
  auto first = start(connectService->connectToVpn());
  auto second = start(connectService->connectToVpn());
  pump();
  // The second tap ends by itself while the tunnel is still down, which shows it was turned away
  // and did not wait for the first.
  EXPECT_TRUE(second->finished);
  EXPECT_EQ(logCount("Connect suppressed: connect already in progress (UI intent)"), 1);
  ASSERT_TRUE(platform::runLoopUntil([&] { return !engine->started.empty(); }, platform::Millis(30000)));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(provider->connectUiIntent());
  tunnelUp();
  ASSERT_TRUE(platform::runLoopUntil([&] { return first->finished; }, platform::Millis(30000)));
  EXPECT_FALSE(connectService->connectInProgress());
  EXPECT_EQ(engine->started.size(), 1u);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainScreenConnectServiceTest, AServerThatLeftTheCatalogueIsDemotedReportedAndAnotherTriedOnce) {
  // One refusal is queued, so it meets the start for "cat-1" and the retry gets the fake's usual
  // answer. That makes two start requests, while the first server the engine sees is already the
  // replacement.
  fake.enqueue("POST", test::SessionLeaseApiFixtures::kStartPath,
               test::SessionLeaseApiFixtures::refusal(404, "not_found"));
  auto done = start(connectService->connectToVpn());
  ASSERT_TRUE(platform::runLoopUntil([&] { return !engine->started.empty(); }, platform::Millis(30000)));
  EXPECT_EQ(manager->demoted, std::vector<std::string>{"cat-1"});
  ASSERT_TRUE(platform::runLoopUntil([&] { return !feedback().empty(); }, platform::Millis(30000)));
  ASSERT_EQ(feedback().size(), 1u);
  EXPECT_EQ(feedback()[0].json()->value("reason", ""), "unreachable");
  ASSERT_EQ(snackBars.size(), 1u);
  EXPECT_EQ(snackBars[0], "That location wasn't available. Connecting to another\xE2\x80\xA6");
  EXPECT_EQ(snackBarDurations[0], platform::Millis(3000));
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_NE(engine->started[0].serverId, "cat-1");
  EXPECT_TRUE(connectService->catalogFailoverActive());
  tunnelUp();
  ASSERT_TRUE(platform::runLoopUntil([&] { return done->finished; }, platform::Millis(30000)));
  EXPECT_FALSE(connectService->catalogFailoverActive());
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainScreenConnectServiceTest, ARefusalSoonAfterTheTapKeepsThePresentationUntil600MillisecondsAfterItsPaint) {
  fake.enqueue("POST", test::SessionLeaseApiFixtures::kStartPath,
               test::SessionLeaseApiFixtures::refusal(403, "device_limit_reached"));
  const platform::Millis painted = clock->monotonicNow();
  auto done = start(connectService->connectToVpn());
  ASSERT_TRUE(platform::runLoopUntil([&] { return starts().size() == 1u; }, platform::Millis(30000)));
  pump();
  EXPECT_TRUE(logCount("ConnectFacade.connectStandard failed: SessionLeaseConnectException(device_limit_reached)"));
  // A precondition of the test: had the minimum already run out here, the checks below could not
  // tell a held presentation from a slow one.
  ASSERT_LT(clock->monotonicNow() - painted, MainScreenConnectService::kMinimumIntent);
  EXPECT_FALSE(done->finished);
  // Moves to 1 ms before the limit whatever time pump() used. With the 600 ms of the test's name
  // and 150 ms gone, the step is 600 - 1 - 150 = 449 ms; the intent still stands at 599 ms and is
  // gone after the next 1 ms.
  advance(painted + MainScreenConnectService::kMinimumIntent - platform::Millis(1) - clock->monotonicNow());
  EXPECT_TRUE(provider->connectUiIntent());
  advance(platform::Millis(1));
  EXPECT_FALSE(provider->connectUiIntent());
  EXPECT_TRUE(done->finished);
  EXPECT_TRUE(engine->started.empty());
  EXPECT_FALSE(connectService->connectInProgress());
  EXPECT_EQ(dialogs, std::vector<std::string>{"Could not start a VPN session. Please try again."})
      << "a 403 refusal is said, and is no request to sign in";
}

TEST_F(MainScreenConnectServiceTest, NoUsableServerOpensThePickerAndLeavesNoLockMaskOrIntent) {
  // With all three rows demoted the preflight has no server left to choose, and the connect ends
  // before a start request is sent.
  for (const auto& row : manager->list) platform::runTask(manager->applyLocalDemotion(row->id));
  // A mask a broken switch left behind goes with the abort.
  provider->startSwitchingMask("cat-2", "Old target");
  auto done = start(connectService->connectToVpn());
  pump();
  advance(MainScreenConnectService::kMinimumIntent);
  ASSERT_TRUE(done->finished);
  EXPECT_EQ(pickerOpens, 1);
  EXPECT_FALSE(provider->switchingMaskActive());
  EXPECT_FALSE(provider->connectUiIntent());
  EXPECT_FALSE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_FALSE(env.services().locks().isOperationActive("switch_server"));
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainScreenConnectServiceTest, WithoutAnAccountThePreflightEndsSilentlyAndKeepsTheConnectForAfterSignIn) {
  platform::runTask((*AppServices::current().accountAuthService()).logout());
  fake.clearRequests();
  auto done = start(connectService->connectToVpn());
  pump();
  advance(MainScreenConnectService::kMinimumIntent);
  ASSERT_TRUE(done->finished);
  auto saved = platform::runTask(AppServices::current().authIntents().peek());
  ASSERT_TRUE(saved);
  // The saved intent names the action and the server selected at the tap, which is what a connect
  // resumed after sign-in needs to reach the same place.
  EXPECT_EQ(saved->type, "connect");
  EXPECT_EQ(saved->payload.value("serverId", ""), "cat-1");
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(pickerOpens, 0);
  EXPECT_TRUE(starts().empty());
  EXPECT_FALSE(provider->connectUiIntent());
  EXPECT_EQ(logCount("Connect preflight suppressed: auth gate denied"), 1);
}

TEST_F(MainScreenConnectServiceTest, APickerHandOverDuringTheButtonsPreflightJoinsIt) {
  // start() leaves the button's connect in flight, so the next call meets a preflight already
  // under way. It reports ready without beginning a second connect: one start request is seen, and
  // the tunnel coming up ends the button's task.
  auto button = start(connectService->connectToVpn());
  auto joined = platform::runTask(connectService->ensureReadyForConnect(true));
  EXPECT_TRUE(joined.joinedInFlight);
  EXPECT_TRUE(joined.ready);
  ASSERT_TRUE(platform::runLoopUntil([&] { return !engine->started.empty(); }, platform::Millis(30000)));
  pump();
  EXPECT_EQ(starts().size(), 1u);
  tunnelUp();
  ASSERT_TRUE(platform::runLoopUntil([&] { return button->finished; }, platform::Millis(30000)));
}

TEST_F(MainScreenConnectServiceTest, AnAbortFromASecondPathLeavesTheLockOfARunningConnect) {
  // Plays a connect running elsewhere and keeps the lock until the end of the test. The abort
  // still opens the picker, but the lock is not its own to release, unlike in the test with no
  // usable server, where nothing may stay locked.
  test::HeldLock running(env.services().locks(), "connect_vpn");
  settle();
  platform::runTask(connectService->resolveConnectPreflightFailure(ConnectPreflightResult::serverSelectionNeeded()));
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_EQ(pickerOpens, 1);
}

}  // namespace
}  // namespace nelvo::testing_vpn

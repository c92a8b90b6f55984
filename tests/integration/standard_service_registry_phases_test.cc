#include <gtest/gtest.h>

#include <filesystem>

#include "core/services/account/account_auth_service.h"
#include "app_services.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/vpn_server_id_migration.h"
#include "core/services/favorites/favorites_service.h"
#include "core/utils/dev_trace.h"
#include "standard_service_registry_phases.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
namespace fs = std::filesystem;

namespace {

class CachePhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue.username = "vpn-user";
    catalogue.password = "vpn-pass";
    catalogue.install(service);
    NelvoApiFixtures::install(service, vpn);
    env.app.services().useCredentialBackend(
        std::make_shared<LinuxFileCredentialBackend>(env.tmp.path() + "/credentials", nullptr));
  }
  void TearDown() override { runLoopFor(Millis(20)); }

  FakeNelvoService service;
  CatalogueCacheEnv env{service};
  ServerCatalogue catalogue{12};
  std::shared_ptr<FakeVpnAccount> vpn = std::make_shared<FakeVpnAccount>();
  StandardServiceRegistryPhases phases;
  ServiceLocator locator;
};

}  // namespace

TEST_F(CachePhaseTest, TheCachesStartAndTheExistingSignOutEmptiesTheConfigurationCache) {
  runTask(phases.cachePhase(locator));
  EXPECT_TRUE(locator.isRegistered<StandardizedConfigCacheService>());
  EXPECT_TRUE(locator.isRegistered<StandardizedServerListCacheService>());
  ASSERT_TRUE(runLoopUntil([] { return !AppServices::current().serverListCache().cachedServerList().empty(); },
                           Millis(30000)));
  auto& configs = AppServices::current().configCache();
  for (const char* id : {"srv-1", "srv-2"}) ASSERT_TRUE(runTask(configs.downloadAndCacheConfig(id)));
  ASSERT_TRUE(runTask(configs.syncFromServerList(AppServices::current().serverListCache().cachedServerList(),
                                                 "cfg-rev-1")) == 0);

  runTask(AppServices::current().authLogoutService().performFullLogout());
  ASSERT_TRUE(runLoopUntil([&] { return configs.metadataEntries().empty(); }, Millis(30000)));
  EXPECT_FALSE(runTask(configs.isConfigCached("srv-1")));
  EXPECT_TRUE(fs::is_empty(*configs.cacheDirectory()));
  EXPECT_FALSE(Preferences::instance().containsKey("configs_global_revision"));
}

TEST_F(CachePhaseTest, ACacheFolderThatIsALinkLeavesThatCacheOutAndStartUpGoesOn) {
  fs::create_directories(env.tmp.file("elsewhere"));
  fs::create_directories(UserDirs::cache());
  fs::create_directory_symlink(env.tmp.file("elsewhere"), UserDirs::cache() + "/config_cache");
  runTask(phases.cachePhase(locator));
  EXPECT_FALSE(locator.isRegistered<StandardizedConfigCacheService>());
  EXPECT_TRUE(locator.isRegistered<StandardizedServerListCacheService>());
  // The list still arrives; nothing is written through the link.
  EXPECT_TRUE(runLoopUntil([] { return !AppServices::current().serverListCache().cachedServerList().empty(); },
                           Millis(30000)));
  auto config = runTask(AppServices::current().configCache().downloadAndCacheConfig("srv-1"));
  EXPECT_FALSE(config) << "a configuration that cannot be stored counts as a failed download";
  EXPECT_TRUE(fs::is_empty(env.tmp.file("elsewhere")));
}

namespace {

// What each cache looked like when the id migration began.
struct MigrationView {
  bool appStarted, configsStarted, listStarted;
  bool anyRegistered;
};

class CacheOrderTest : public CachePhaseTest {
 protected:
  void SetUp() override {
    CachePhaseTest::SetUp();
    setDevTraceSink([this](const std::string&, const std::string& line) {
      if (line.find("(startup_without_list)") != std::string::npos) ++startFetches;
      if (line.find("Starting VPN server UUID migration") == std::string::npos) return;
      views.push_back({AppServices::current().appCache().isInitialized(),
                       AppServices::current().configCache().isInitialized(),
                       AppServices::current().serverListCache().isInitialized(),
                       locator.isRegistered<AppCacheService>() ||
                           locator.isRegistered<StandardizedConfigCacheService>() ||
                           locator.isRegistered<StandardizedServerListCacheService>()});
    });
  }
  void TearDown() override {
    setDevTraceSink(nullptr);
    CachePhaseTest::TearDown();
  }
  void restart() {
    env.freshServices();
    locator = ServiceLocator();
  }
  std::vector<MigrationView> views;
  // Background fetches the start-up itself began.
  int startFetches = 0;
};

}  // namespace

TEST_F(CacheOrderTest, TheMigrationRunsOnStartedCachesBeforeAnyIsRegistered) {
  ASSERT_TRUE(Preferences::instance().setString("last_selected_server_id", "41"));
  runTask(phases.cachePhase(locator));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].appStarted && views[0].configsStarted && views[0].listStarted);
  EXPECT_FALSE(views[0].anyRegistered);
  EXPECT_TRUE(locator.isRegistered<AppCacheService>());
  EXPECT_TRUE(locator.isRegistered<StandardizedConfigCacheService>());
  EXPECT_TRUE(locator.isRegistered<StandardizedServerListCacheService>());
  EXPECT_FALSE(Preferences::instance().containsKey("last_selected_server_id"));
  EXPECT_EQ(Preferences::instance().getBool(VpnServerIdMigration::kDoneKey), true);
  // Done once: the next start does not run it.
  restart();
  runTask(phases.cachePhase(locator));
  EXPECT_EQ(views.size(), 1u);
}

TEST_F(CacheOrderTest, WithoutAllCachesTheMigrationWaitsForTheNextStart) {
  fs::create_directories(env.tmp.file("elsewhere"));
  fs::create_directories(UserDirs::cache());
  fs::create_directory_symlink(env.tmp.file("elsewhere"), UserDirs::cache() + "/config_cache");
  ASSERT_TRUE(Preferences::instance().setString("last_selected_server_id", "41"));
  runTask(phases.cachePhase(locator));
  EXPECT_TRUE(views.empty());
  EXPECT_FALSE(Preferences::instance().containsKey(VpnServerIdMigration::kDoneKey));
  EXPECT_TRUE(locator.isRegistered<AppCacheService>());

  fs::remove(UserDirs::cache() + "/config_cache");
  restart();
  runTask(phases.cachePhase(locator));
  EXPECT_EQ(views.size(), 1u);
  EXPECT_EQ(Preferences::instance().getBool(VpnServerIdMigration::kDoneKey), true);
  EXPECT_FALSE(Preferences::instance().containsKey("last_selected_server_id"));
}

// The list answer of the first start arrives only after the services were
// rebuilt: the closed cache drops it instead of writing into freed memory, and
// the new cache keeps serving what it loaded itself.
TEST_F(CacheOrderTest, AListAnswerArrivingAfterARestartIsDroppedByTheClosedCache) {
  FakeResponse late = FakeResponse::json(200, catalogue.listBody());
  late.delayMs = 300;
  service.enqueue("GET", "/api/v1/vpn/servers", late);
  runTask(phases.cachePhase(locator));
  ASSERT_TRUE(runLoopUntil([&] { return !service.requests("GET", "/api/v1/vpn/servers").empty(); }, Millis(30000)));

  restart();
  runTask(phases.cachePhase(locator));
  ASSERT_TRUE(runLoopUntil([] { return !AppServices::current().serverListCache().cachedServerList().empty(); },
                           Millis(30000)));
  runLoopFor(Millis(500));
  EXPECT_EQ(AppServices::current().serverListCache().cachedServerList().size(), 12u);
  EXPECT_FALSE(AppServices::current().serverListCache().isRefreshing());
}

// A signed-in start without a list fetches it once, whoever asks for it while
// the start-up goes on: the start-up's own fetch, the id migration that empties
// the list on a first start, and the main screen's first load share one
// request. The answers are slow, so every asker comes while one runs.
TEST_F(CacheOrderTest, ASignedInStartWithoutAListFetchesItOnceWhoeverAsks) {
  auto& lists = AppServices::current().serverListCache();
  for (int i = 0; i < 2; ++i) {
    FakeResponse slow = FakeResponse::json(200, catalogue.listBody());
    slow.delayMs = 300;
    service.enqueue("GET", "/api/v1/vpn/servers", slow);
  }
  // A first start: no list, and the id migration empties the cache.
  runTask(phases.cachePhase(locator));
  EXPECT_EQ(views.size(), 1u);
  EXPECT_EQ(startFetches, 1);
  // The main screen's first load asks while the start-up's fetch runs.
  VpnServerRows shown = runTask(lists.getServerList(false));
  EXPECT_EQ(shown.size(), 12u);
  // Every request of the start has begun by the time the last one ends.
  ASSERT_TRUE(
      runLoopUntil([&] { return !lists.isRefreshing() && lists.cachedServerList().size() == 12u; }, Millis(30000)));
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/servers").size(), 1u);
}

// Signed out, the start leaves the list alone while the story or the sign-in
// is shown: neither shows a server. The main screen that follows the sign-in
// asks for it, and that is the start's only request.
TEST_F(CacheOrderTest, ASignedOutStartLeavesTheListToTheMainScreenAfterSignIn) {
  auto& lists = AppServices::current().serverListCache();
  env.account->token.reset();
  runTask(phases.cachePhase(locator));
  EXPECT_EQ(views.size(), 1u);
  EXPECT_EQ(startFetches, 0);
  EXPECT_FALSE(lists.isRefreshing());
  EXPECT_TRUE(lists.cachedServerList().empty());
  EXPECT_TRUE(service.requests("GET", "/api/v1/vpn/servers").empty());

  env.account->token = "acct-bearer-1";
  VpnServerRows shown = runTask(lists.getServerList(false));
  EXPECT_EQ(shown.size(), 12u);
  EXPECT_FALSE(lists.isRefreshing());
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/servers").size(), 1u);
}

}  // namespace nelvo

#include <gtest/gtest.h>

#include <filesystem>

#include "core/services/account/account_auth_service.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "standard_service_registry_phases.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

using namespace nelvo;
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
  ASSERT_TRUE(runLoopUntil([] { return !StandardizedServerListCacheService::instance().cachedServerList().empty(); },
                           Millis(10000)));
  auto& configs = StandardizedConfigCacheService::instance();
  for (const char* id : {"srv-1", "srv-2"}) ASSERT_TRUE(runTask(configs.downloadAndCacheConfig(id)));
  ASSERT_TRUE(runTask(configs.syncFromServerList(StandardizedServerListCacheService::instance().cachedServerList(),
                                                 "cfg-rev-1")) == 0);

  runTask(AuthLogoutService::performFullLogout());
  ASSERT_TRUE(runLoopUntil([&] { return configs.metadataEntries().empty(); }, Millis(5000)));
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
  EXPECT_TRUE(runLoopUntil([] { return !StandardizedServerListCacheService::instance().cachedServerList().empty(); },
                           Millis(10000)));
  auto config = runTask(StandardizedConfigCacheService::instance().downloadAndCacheConfig("srv-1"));
  EXPECT_FALSE(config) << "a configuration that cannot be stored counts as a failed download";
  EXPECT_TRUE(fs::is_empty(env.tmp.file("elsewhere")));
}

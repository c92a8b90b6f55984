/*
 * Checks the one-time clean-up that removes numeric server ids from the preferences and the config
 * cache, empties the server list cache and keeps opaque ids such as "srv-a". A test stores old
 * data, runs the migration and reads the stores back; calling start again plays the next launch,
 * with new services over the same stored data. A flag in the preferences marks the work as done,
 * and the tests check that it stops later runs and is missing after a failure.
 */
#include "core/services/cache/vpn_server_id_migration.h"

#include <gtest/gtest.h>

#include "app_services.h"

#include <set>

#include "core/services/favorites/app_cache_service.h"
#include "core/services/favorites/favorites_service.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using Ids = std::vector<std::string>;

namespace {

// The caches start without a server list on the service: nothing refills
// the list cache behind the migration's back.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Gives work still queued on the loop a chance to run before the fixture's members are
  // destroyed.
  void TearDown() override { runLoopFor(Millis(20)); }
  // Replaces the services and starts their caches. Passing false leaves the list cache unstarted,
  // which is how a test makes the migration fail.
  void start(bool withListCache = true) {
    env.freshServices();
    runTask(AppServices::current().appCache().start());
    runTask(AppServices::current().configCache().start());
    if (withListCache) runTask(AppServices::current().serverListCache().start());
    runLoopFor(Millis(10));
  }
  Preferences& prefs() { return Preferences::instance(); }
  // Builds a new object for each run, so nothing is remembered in memory between runs and the
  // stored flag has to do it.
  VpnServerIdMigration migration() {
    AppServices& services = AppServices::current();
    return VpnServerIdMigration(prefs(), services.appCache(), services.configCache(), services.serverListCache());
  }
  AppCacheService& cache() { return AppServices::current().appCache(); }
  // The device-wide list of an earlier version, which the migration cleans
  // before the accounts' data is settled.
  Ids favourites() { return prefs().getStringList(AppCacheService::kFavoritesKey).value_or(Ids{"<none>"}); }
  void storeFavourites(const Ids& ids) { ASSERT_TRUE(prefs().setStringList(AppCacheService::kFavoritesKey, ids)); }
  std::set<std::string> configKeys() {
    std::set<std::string> keys;
    for (const auto& [key, record] : AppServices::current().configCache().metadataEntries()) keys.insert(key);
    return keys;
  }
  // Mixes ids that must go with ids that must stay in every store, including blanks, empty entries
  // and near misses such as "config_12a".
  void storeLegacyState() {
    ASSERT_TRUE(prefs().setString("last_selected_server_id", " 17 "));
    ASSERT_TRUE(prefs().setStringList("recent_servers", {"3", "srv-a", "", "5"}));
    storeFavourites({"12", "", "srv-b"});
    auto& configs = AppServices::current().configCache();
    for (const char* key : {"config_42", "config_ 42", "config_", "config_12a", "config_srv-1"})
      ASSERT_TRUE(runTask(configs.setCachedFile(key, "client\n", std::nullopt)).isSuccess()) << key;
    ASSERT_TRUE(runTask(AppServices::current().serverListCache().setCachedJson(
                            "probe", nlohmann::json{{"servers", 1}}, std::nullopt))
                    .isSuccess());
  }

  FakeNelvoService service;
  // Takes the service by reference, so the service has to be declared before it.
  CatalogueCacheEnv env{service};
};

TEST_F(MigrationTest, LegacyIdsArePurgedOnceAndNeverAgain) {
  storeLegacyState();
  runTask(migration().migrateIfNeeded());
  // " 17 " counts as numeric despite the blanks around it, so the whole key is removed.
  EXPECT_FALSE(prefs().containsKey("last_selected_server_id"));
  EXPECT_EQ(prefs().getStringList("recent_servers"), (Ids{"srv-a"}));
  EXPECT_EQ(favourites(), Ids{"srv-b"});
  EXPECT_EQ(configKeys(), (std::set<std::string>{"config_", "config_12a", "config_srv-1"}))
      << "\"config_ 42\" goes with its blank; a bare \"config_\" stays";
  // The list cache is not filtered by id: the entry "probe" has nothing numeric in its key and is
  // gone as well.
  EXPECT_TRUE(AppServices::current().serverListCache().metadataEntries().empty());
  EXPECT_EQ(prefs().getBool(VpnServerIdMigration::kDoneKey), true);
  EXPECT_TRUE(service.requests("PUT", "/api/v1/vpn/user/favorites").empty()) << "housekeeping is not synced";

  // A later start changes nothing, even with numeric ids stored again.
  start();
  storeLegacyState();
  runTask(migration().migrateIfNeeded());
  EXPECT_EQ(prefs().getString("last_selected_server_id"), " 17 ");
  EXPECT_EQ(prefs().getStringList("recent_servers"), (Ids{"3", "srv-a", "", "5"}));
  EXPECT_EQ(favourites(), (Ids{"12", "", "srv-b"}));
  // All five keys are there again, the two numeric ones included, because the flag from the first
  // run ended this one early.
  EXPECT_EQ(configKeys().size(), 5u);
}

TEST_F(MigrationTest, RecentServersAndFavouritesKeepTheirOpaqueIdsInOrder) {
  struct Case {
    const char* name;
    Ids recentBefore;
    // No value means that the key itself is gone. Favourites behave differently: a list with
    // nothing left is stored as an empty list.
    std::optional<Ids> recentAfter;
    Ids favouritesBefore;
    Ids favouritesAfter;
  } cases[] = {
      {"only numeric", {"1", "2"}, std::nullopt, {"1", "2"}, {}},
      // Empty recent entries go; favourites without a numeric id are not rewritten.
      {"no numeric", {"srv-a", ""}, Ids{"srv-a"}, {"", "srv-b"}, {"", "srv-b"}},
      {"a blank among numeric", {"9", " "}, Ids{" "}, {"9", " ", "srv-c"}, {" ", "srv-c"}},
  };
  for (const auto& c : cases) {
    // Without this the first case would set the flag and the remaining cases would not be migrated
    // at all.
    prefs().remove(VpnServerIdMigration::kDoneKey);
    ASSERT_TRUE(prefs().setStringList("recent_servers", c.recentBefore));
    storeFavourites(c.favouritesBefore);
    runTask(migration().migrateIfNeeded());
    // A lone blank is neither empty nor numeric, so " " survives in both lists, while "" is
    // dropped from the recent servers.
    EXPECT_EQ(prefs().getStringList("recent_servers"), c.recentAfter) << c.name;
    EXPECT_EQ(favourites(), c.favouritesAfter) << c.name;
  }
}

TEST_F(MigrationTest, AFailedMigrationRunsAgainAtTheNextStart) {
  // The list cache did not start: clearing it fails.
  start(false);
  storeLegacyState();
  // The error reaches the caller and the flag stays unset, so a half-finished clean-up is not
  // taken for a complete one.
  EXPECT_ANY_THROW(runTask(migration().migrateIfNeeded()));
  EXPECT_FALSE(prefs().containsKey(VpnServerIdMigration::kDoneKey));
  start();
  // Runs over whatever the failed attempt left behind, so each step must cope with data that may
  // already be cleaned.
  runTask(migration().migrateIfNeeded());
  EXPECT_EQ(prefs().getBool(VpnServerIdMigration::kDoneKey), true);
  EXPECT_EQ(favourites(), Ids{"srv-b"});
  EXPECT_FALSE(prefs().containsKey("last_selected_server_id"));
}

}  // namespace

}  // namespace nelvo

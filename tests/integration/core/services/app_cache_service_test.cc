/*
 * Runs the favourites list and the user settings of the app cache against a fake service, on a
 * virtual clock. A toggle changes the stored list, publishes an event and queues an operation that
 * later leaves as a PATCH, while a syncing write of the whole list sends a PUT. Each test calls
 * started() before it uses the cache, and runs the loop where it needs deferred work to finish.
 * Moving the clock and restarting the environment shows which values outlive their time to live.
 */
#include "app_services.h"
#include "core/services/favorites/app_cache_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/services/cache/app_cache_user_prefs.h"
#include "platform/async/spawn.h"
#include "tests/integration/core/services/favorites_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

namespace {

// The LL suffix keeps the arithmetic in 64 bits: ten years, 3650 * 86,400,000 ms, is
// 315,360,000,000 and does not fit in 32.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kStartWallMs = 1'700'000'000'000;

class AppCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subscribing here, before started(), is what lets the tests see the event published by the
    // start itself.
    favorites = AppServices::current().eventBus().subscribeToType<FavoritesUpdatedEvent>(
        [this](const FavoritesUpdatedEvent& e) { events.push_back({e.favoriteServerIds, e.source}); });
  }
  void started() {
    env.start();
    runLoopFor(Millis(10));
  }
  // A new start of the program `days` after the first one.
  void laterClock(int days) {
    // The environment goes before the clock it ran on. The old clock is reset first because plain
    // assignment would build the new one while the old one was still alive. Days count from the
    // first start, not from the previous call, and the event subscription is not renewed.
    env.drop();
    favorites = {};
    clock.reset();
    clock = std::make_unique<ScopedVirtualClock>(kStartWallMs + days * kDayMs);
    env.restart();
  }
  // The PATCH bodies the service received, in order.
  std::vector<nlohmann::json> patches() {
    std::vector<nlohmann::json> out;
    for (const auto& r : service.requests("PATCH", FavoritesApiFixtures::kPath)) out.push_back(*r.json());
    return out;
  }

  // Declaration order matters: the clock is built first and destroyed last, env needs service, and
  // the subscription goes before the events vector its callback writes to.
  std::unique_ptr<ScopedVirtualClock> clock = std::make_unique<ScopedVirtualClock>(kStartWallMs);
  FakeNelvoService service;
  FavoritesEnv env{service};
  std::vector<std::pair<Ids, std::string>> events;
  Subscription favorites;
};

TEST_F(AppCacheTest, AFreshInstallationReadsTheDefaults) {
  started();
  AppCacheUserPrefs prefs(env.cache());
  EXPECT_EQ(env.stored(), Ids{});
  auto language = runTask(prefs.getUserLanguage());
  ASSERT_TRUE(language.isSuccess());
  EXPECT_FALSE(language.data().has_value());
  struct Case {
    const char* name;
    Result<bool> read;
    bool expected;
  } cases[] = {
      {"language flag", runTask(prefs.isLanguageManuallySelected()), false},
      {"smart cache", runTask(prefs.getSmartCacheEnabled()), true},
      {"background optimisation", runTask(prefs.getBackgroundOptimization()), true},
      {"kill switch", runTask(prefs.getKillSwitchEnabled()), false},
      {"kill switch on switch", runTask(prefs.getAlwaysEnableKillSwitchOnSwitch()), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.read.isSuccess()) << c.name;
    // An empty result is replaced by the opposite of the expected value, so it fails the
    // comparison and cannot pass as a default.
    EXPECT_EQ(c.read.data().value_or(!c.expected), c.expected) << c.name;
  }
  // The start announces the stored list once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, "AppCacheService.initialize");
}

TEST_F(AppCacheTest, TogglesChangeTheListAnnounceItAndQueueTheirOperation) {
  started();
  ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds({"a"}, false)).isSuccess());
  ASSERT_TRUE(runTask(env.cache().addFavoriteServerId("b")).isSuccess());
  EXPECT_EQ(env.stored(), (Ids{"a", "b"}));
  ASSERT_TRUE(runTask(env.cache().removeFavoriteServerId("a")).isSuccess());
  EXPECT_EQ(env.stored(), Ids{"b"});
  // An id already present: the list stays, is announced again, and an add is queued.
  runLoopFor(Millis(1));
  // Events of the earlier toggles have been delivered by now; left in place, they would be counted
  // with the one checked below.
  events.clear();
  ASSERT_TRUE(runTask(env.cache().addFavoriteServerId("b")).isSuccess());
  runLoopFor(Millis(1));
  EXPECT_EQ(env.stored(), Ids{"b"});
  ASSERT_EQ(events.size(), 1u);
  // The source names setFavoriteServerIds although the call was an add.
  EXPECT_EQ(events[0], (std::pair<Ids, std::string>{{"b"}, "AppCacheService.setFavoriteServerIds"}));
  ASSERT_TRUE(runLoopUntil([&] { return patches().size() == 1; }));
  // Three toggles give two operations: the repeated add of "b" appears once, and the add stands
  // before the remove.
  nlohmann::json expected = nlohmann::json::array(
      {{{"op", "add"}, {"server_id", "b"}}, {{"op", "remove"}, {"server_id", "a"}}});
  EXPECT_EQ(patches()[0]["operations"], expected);
  // Local changes without sync send nothing; the whole list is sent by a syncing write.
  ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds({"c", "b"})).isSuccess());
  auto puts = service.requests("PUT", FavoritesApiFixtures::kPath);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json()->at("favorites"), nlohmann::json::parse(R"([{"server_id":"c"},{"server_id":"b"}])"));
  EXPECT_EQ(env.favorites->ids, (Ids{"c", "b"}));
}

TEST_F(AppCacheTest, InterleavedTogglesAllSurvive) {
  started();
  ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds({"a"}, false)).isSuccess());
  std::vector<bool> done;
  // The coroutine takes everything as parameters, which are kept in its frame. Captures would live
  // in the lambda object instead, and the id is passed by value so that it outlives the temporary
  // string.
  auto toggle = [](AppCacheService* cache, std::string id, bool add, std::vector<bool>* out) -> Task<void> {
    if (add) {
      Result<void> r = co_await cache->addFavoriteServerId(id);
      out->push_back(r.isSuccess());
    } else {
      Result<void> r = co_await cache->removeFavoriteServerId(id);
      out->push_back(r.isSuccess());
    }
  };
  // The four toggles are started without waiting for one another. If each wrote back a list read
  // before the others finished, some changes would be lost; from "a" the result must be "b", "c",
  // "d".
  spawn(toggle(&env.cache(), "b", true, &done));
  spawn(toggle(&env.cache(), "c", true, &done));
  spawn(toggle(&env.cache(), "a", false, &done));
  spawn(toggle(&env.cache(), "d", true, &done));
  ASSERT_TRUE(runLoopUntil([&] { return done.size() == 4; }));
  EXPECT_EQ(done, std::vector<bool>(4, true));
  EXPECT_EQ(env.stored(), (Ids{"b", "c", "d"}));
}

TEST_F(AppCacheTest, AStoredListOfTheWrongTypeFailsTheToggleAndIsKept) {
  started();
  // A plain string is put where the cache expects a list. Both toggles must fail without
  // overwriting it, since that would destroy the stored value.
  ASSERT_TRUE(Preferences::instance().setString(test::accountDataKey("favorite_servers"), "srv-1,srv-2"));
  for (bool add : {true, false}) {
    auto r = runTask(add ? env.cache().addFavoriteServerId("x") : env.cache().removeFavoriteServerId("x"));
    EXPECT_FALSE(r.isSuccess());
  }
  // This gives an operation queued by mistake time to go out before the requests are checked.
  runLoopFor(Millis(1000));
  EXPECT_EQ(Preferences::instance().getString(test::accountDataKey("favorite_servers")), "srv-1,srv-2");
  EXPECT_TRUE(env.favs().pendingOperations().empty());
  EXPECT_TRUE(service.requests("PATCH", FavoritesApiFixtures::kPath).empty());
}

TEST_F(AppCacheTest, SettingsAndFavouritesOutliveAYearAndTheLanguageItsTenYears) {
  started();
  AppCacheUserPrefs prefs(env.cache());
  ASSERT_TRUE(runTask(prefs.setSmartCacheEnabled(false)).isSuccess());
  ASSERT_TRUE(runTask(prefs.setBackgroundOptimization(false)).isSuccess());
  ASSERT_TRUE(runTask(prefs.setUserLanguage("de")).isSuccess());
  ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds({"a"}, false)).isSuccess());
  runLoopFor(Millis(20));

  // 400 days later, a new start of the program.
  favoritesGateOpen() = false;  // no service list to reconcile with
  laterClock(400);
  started();
  AppCacheUserPrefs later(env.cache());
  EXPECT_EQ(runTask(later.getSmartCacheEnabled()).data(), false);
  EXPECT_EQ(runTask(later.getBackgroundOptimization()).data(), false);
  EXPECT_EQ(runTask(later.getUserLanguage()).data(), "de");
  EXPECT_EQ(env.stored(), Ids{"a"});

  // Past ten years the language is gone; the switches stay.
  laterClock(3651);
  started();
  AppCacheUserPrefs decade(env.cache());
  // The language was stored on day 0 for 3650 days, so on day 3651 it has expired. Reading it on
  // day 400 did not extend its life, or it would last until day 4050.
  EXPECT_FALSE(runTask(decade.getUserLanguage()).data().has_value());
  EXPECT_EQ(runTask(decade.getSmartCacheEnabled()).data(), false);
}

TEST_F(AppCacheTest, AStoredLanguageWithoutItsFlagCountsAsChosen) {
  started();
  AppCacheUserPrefs prefs(env.cache());
  runTask(prefs.migrateLanguageManualFlagIfNeeded());
  EXPECT_EQ(runTask(prefs.isLanguageManuallySelected()).data(), false) << "no language, no flag";
  // Writing the preference directly stores a language without its flag, which is the state the
  // migration has to repair.
  ASSERT_TRUE(runTask(env.cache().setPreference("selected_language", CachePreferenceValue(std::string("ar")),
                                                std::chrono::milliseconds(kDayMs * 3650), std::string("1.0")))
                  .isSuccess());
  EXPECT_EQ(runTask(prefs.isLanguageManuallySelected()).data(), false);
  runTask(prefs.migrateLanguageManualFlagIfNeeded());
  EXPECT_EQ(runTask(prefs.isLanguageManuallySelected()).data(), true);
  // The flag gets the same time to live as the language stored above.
  EXPECT_EQ(env.cache().getMetadata("language_manually_selected")->ttl, std::chrono::milliseconds(kDayMs * 3650));
}

}  // namespace

}  // namespace nelvo

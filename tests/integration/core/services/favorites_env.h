#pragma once
// Shared set-up of the app cache and favourites tests: a private root for the
// user folders and the preference store, the favourites resource on
// FakeNelvoService, a signed-in tunnel session and account bearer, a sync
// gate the test opens and closes, and fresh services ("a restart") on demand.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/favorites/favorites_service.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/favorites_api_fixtures.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::test {

inline bool& favoritesGateOpen() {
  static bool open = true;
  return open;
}

inline platform::Task<bool> favoritesTestGate() { co_return favoritesGateOpen(); }

class FavoritesEnv {
 public:
  explicit FavoritesEnv(FakeNelvoService& service) {
    platform::UserDirs::setOverrideRoot(tmp.path() + "/root");
    platform::Preferences::useFile(tmp.file("prefs.json"));
    AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1");
    favoritesGateOpen() = true;
    FavoritesApiFixtures::install(service, favorites);
    // Fresh services over the folders and preference file set above.
    AppTestEnv::Options options;
    options.userDirs = false;
    options.preferences = false;
    options.machineId = false;
    app = std::make_unique<AppTestEnv>(std::move(options));
    restart();
  }
  ~FavoritesEnv() {
    platform::runLoopFor(platform::Millis(20));
    app.reset();
    AppConstants::setApiBaseUrlForTesting(std::nullopt);
    platform::Preferences::useFile(std::nullopt);
    platform::UserDirs::setOverrideRoot(std::nullopt);
  }

  // The account of the fixed bearer below.
  static constexpr std::int64_t kAccountId = 7;

  static FavoritesService::Dependencies signedIn() {
    FavoritesService::Dependencies deps;
    deps.shouldSync = &favoritesTestGate;
    deps.hasTunnelSession = [] { return true; };
    deps.tunnelUsername = []() -> std::optional<std::string> { return std::string("alice.vpn"); };
    deps.accountBearer = []() -> std::optional<std::string> { return std::string("acct-bearer-1"); };
    return deps;
  }

  // Puts `deps` in place in the services the test runs on. With a bearer of
  // their own and no account signed in yet, the bearer's account
  // (kAccountId) is the signed-in one; otherwise the account services decide.
  static void install(FavoritesService::Dependencies deps) {
    AuthStateStore& state = AppServices::current().authState();
    const bool fixedAccount = static_cast<bool>(deps.accountBearer) && !state.accountSignedIn();
    AppServices::current().useFavorites(std::move(deps));
    if (fixedAccount) state.commitAccount(true, kAccountId);
    // Built now, over the preference store of this moment.
    AppServices::current().favorites();
  }

  // New service objects over the same files, as after a restart, in the
  // services the test runs on (a test may install its own over ours).
  void restart(FavoritesService::Dependencies deps = signedIn()) {
    platform::Preferences::useFile(tmp.file("prefs.json"));
    install(std::move(deps));
  }
  // Both services go; the next use builds them with the default sign-in services.
  void drop() { AppServices::current().useFavorites({}); }
  // Starts the app cache the way start-up does (announcement, reconciliation).
  void start() { platform::runTask(AppServices::current().appCache().start()); }

  AppCacheService& cache() { return AppServices::current().appCache(); }
  FavoritesService& favs() { return *AppServices::current().favorites(); }
  std::vector<std::string> stored() {
    auto read = platform::runTask(cache().getFavoriteServerIds());
    return read.isSuccess() ? read.data().value_or(std::vector<std::string>{}) : std::vector<std::string>{"<failed>"};
  }

  TempDir tmp;
  std::unique_ptr<AppTestEnv> app;
  std::shared_ptr<FakeFavorites> favorites = std::make_shared<FakeFavorites>();
};

}  // namespace nelvo::test

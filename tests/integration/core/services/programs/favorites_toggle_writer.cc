// Toggles one favourite and waits, without ever reaching the flush (its clock
// does not move), until it is killed: the toggle-then-crash test of the
// favourites sync.
//   nelvo_favorites_toggle_writer <dir> <server id>
// Writes one byte to stdout once the toggle is stored.
#include <unistd.h>

#include <string>

#include "app_services.h"
#include "platform/async/run.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/integration/core/services/favorites_env.h"

using namespace nelvo;
using namespace nelvo::platform;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  ScopedVirtualClock clock;
  UserDirs::setOverrideRoot(dir + "/root");
  Preferences::useFile(dir + "/prefs.json");
  // No service to talk to: nothing it sends matters.
  test::FakeNelvoService service;
  AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1");
  test::favoritesGateOpen() = true;
  test::FavoritesEnv::install(test::FavoritesEnv::signedIn());
  runTask(AppServices::current().appCache().initialize(CacheConfig{std::chrono::hours(24), 500, 52428800,
                                                             std::chrono::hours(6)},
                                                 "app_cache"));
  Result<void> toggled = runTask(AppServices::current().appCache().addFavoriteServerId(argv[2]));
  if (!toggled.isSuccess()) return 4;
  // The queuing runs after the toggle returns.
  runLoopUntil([] { return !AppServices::current().favorites()->pendingOperations().empty(); }, Millis(30000));
  if (::write(STDOUT_FILENO, "t", 1) != 1) return 3;
  for (;;) ::pause();
}

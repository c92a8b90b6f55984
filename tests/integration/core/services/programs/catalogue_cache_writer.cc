// Caches server configurations and refreshes the server list in a loop until
// it is killed (the interrupted-write test of the catalogue caches).
//   nelvo_catalogue_cache_writer <dir> <seed>
// Writes one byte to stdout once the first entries are stored.
#include <unistd.h>

#include <random>
#include <string>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "platform/async/run.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

using namespace nelvo;
using namespace nelvo::platform;

// Exits with 2 when an argument is missing and with 3 when the ready byte cannot be written;
// otherwise the loop has no way out. A seed that is not a number makes std::stoul throw, which
// ends the process before anything is stored.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
  UserDirs::setOverrideRoot(dir + "/root");
  Preferences::useFile(dir + "/prefs.json");
  test::FakeNelvoService service;
  test::ServerCatalogue catalogue(40);
  catalogue.install(service);
  const std::string base = service.baseUrl() + "/api/v1";
  AppConstants::setApiBaseUrlForTesting(base);
  AppServices::current().useOwnerSessionAccount(std::make_shared<test::SignedInAccount>());
  AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                            std::make_shared<AuthServerListFetcher>(base));
  runTask(AppServices::current().configCache().start());
  runTask(AppServices::current().serverListCache().start());
  auto& configs = AppServices::current().configCache();
  auto& lists = AppServices::current().serverListCache();
  for (long n = 0;; ++n) {
    // The remainder lies in 0 to 39, so ids run from srv-1 to srv-40 and entries are soon
    // overwritten as well as created.
    const std::string id = "srv-" + std::to_string(1 + rng() % 40);
    VpnConfig config;
    // The last line names the id and the pass, so a cut-off or mixed-up file can be told from a
    // whole one.
    config.config = "client\nremote 10.1.0.1 1194\n# " + std::string(rng() % 6000, 'x') + "\n# end " + id + " " +
                    std::to_string(n) + "\n";
    runTask(configs.cacheConfig(id, config, std::string("\"t") + std::to_string(n) + "\""));
    if (n % 5 == 0) {
      VpnServerRows rows = runTask(lists.refreshServerList(true));
      (void)rows;
    }
    if (n % 7 == 3) runTask(configs.invalidateConfig("srv-" + std::to_string(1 + rng() % 40)));
    // By pass 1 two configurations are stored and the forced list refresh of pass 0 has finished.
    if (n == 1 && ::write(STDOUT_FILENO, "r", 1) != 1) return 3;
  }
}

// The two kinds of background work the main screen's start-up may begin on
// its own: the profile preload, which the user can switch off, and the public
// location lookup, which must not run while the tunnel is up (it would show
// the VPN server's address as the user's own). Real preferences, the real
// public location service against a loopback geolocation service, and the
// real server coordinator over a recording server manager.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/services/auth/auth_service.h"
#include "core/services/location/location_service.h"
#include "platform/async/clock.h"
#include "platform/async/io_activity.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fake_server_manager.h"
#include "ui/screens/main_screen/main_screen_bootstrap.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo {
namespace {

using test::serverRow;

class MainScreenInitializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConstants::setGeolocationServicesForTesting(
        std::vector<GeolocationServiceEntry>{{geolocation.baseUrl(), GeolocationDialect::countryName}});
  }
  void TearDown() override { AppConstants::setGeolocationServicesForTesting(std::nullopt); }

  MainScreenInitializer initializer(bool tunnelUp) {
    MainScreenInitializer::Dependencies d;
    d.mounted = [] { return true; };
    d.auth = &AppServices::current().authService();
    d.coordinator = &coordinator;
    d.tunnelConnected = [tunnelUp] { return tunnelUp; };
    return MainScreenInitializer(std::move(d));
  }
  // Lets spawned work and loopback exchanges finish. The virtual clock stays
  // put: moving it would fire the lookup's time-out at once.
  void settle() {
    const gint64 until = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    do {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    } while (platform::IoActivity::inFlight() > 0 && g_get_monotonic_time() < until);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  test::FakeNelvoService geolocation;
  test::FakeServerManager manager{env.services().serverList(), {serverRow("de-1"), serverRow("fr-1", "France", "FR")}};
  MainScreenServerCoordinator coordinator{manager, MainScreenServerCoordinator::Hooks{}, env.services().serverList()};
};

TEST_F(MainScreenInitializerTest, ThePreloadRunsUnlessTheUserSwitchedBackgroundOptimizationOff) {
  struct Case {
    const char* name;
    std::optional<bool> setting;
    int preloads;
  };
  for (const Case& c : {Case{"never set", std::nullopt, 1}, Case{"on", true, 1}, Case{"off", false, 0}}) {
    SCOPED_TRACE(c.name);
    auto& prefs = platform::Preferences::instance();
    if (c.setting) prefs.setBool(MainScreenInitializer::kBackgroundOptimizationKey, *c.setting);
    else prefs.remove(MainScreenInitializer::kBackgroundOptimizationKey);
    manager.preloadingCalls = 0;
    auto init = initializer(false);
    init.triggerBackgroundPreloading(manager.list);
    settle();
    EXPECT_EQ(manager.preloadingCalls, c.preloads);
  }
}

TEST_F(MainScreenInitializerTest, AnEmptyListPreloadsNothing) {
  auto init = initializer(false);
  init.triggerBackgroundPreloading({});
  settle();
  EXPECT_EQ(manager.preloadingCalls, 0);
}

TEST_F(MainScreenInitializerTest, ATunnelUpAtStartLooksNothingUpWhileADownOneLooksOnce) {
  geolocation.onJson("GET", "/json", 200,
                     {{"ip", "198.51.100.4"}, {"country_name", "Germany"}, {"country_code", "DE"}, {"city", "Berlin"}});
  {
    auto init = initializer(true);
    platform::runTask(init.waitForVpnInitializationAndRefreshLocation());
    settle();
    EXPECT_EQ(geolocation.requestCount(), 0u);
  }
  auto init = initializer(false);
  platform::runTask(init.waitForVpnInitializationAndRefreshLocation());
  settle();
  EXPECT_EQ(geolocation.requestCount(), 1u);
  EXPECT_EQ(AppServices::current().locationService().ip, "198.51.100.4");
}

}  // namespace
}  // namespace nelvo

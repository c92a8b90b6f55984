// Lock events reach the main screen's state only where they change what it
// shows: a connect or switch run starting or ending redraws the screen, a
// list load does not (it would rebuild the home view on every refresh).
// The real lock service and state provider, on the virtual clock.
#include "app_services.h"
#include "ui/screens/main_screen/main_screen_event_coordinator.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "platform/async/clock.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/held_lock.h"

namespace nelvo {
namespace {

class MainScreenEventCoordinatorTest : public ::testing::Test {
 protected:
  // Provider notifications while `operation` is held and then released.
  int notificationsAround(const char* operation, bool withCoordinator) {
    MainScreenStateProvider::Sources sources = env.services().mainScreenSources();
    sources.loading = &loading;
    MainScreenStateProvider provider(sources);
    std::unique_ptr<MainScreenEventCoordinator> coordinator;
    if (withCoordinator) {
      MainScreenEventCoordinator::Dependencies d;
      d.mounted = [] { return true; };
      d.locks = &AppServices::current().locks();
      d.provider = [&provider]() -> MainScreenStateProvider& { return provider; };
      coordinator = std::make_unique<MainScreenEventCoordinator>(std::move(d));
      coordinator->setup();
    }
    int notified = 0;
    auto listening = provider.addListener([&notified] { ++notified; });
    {
      test::HeldLock held(AppServices::current().locks(), operation);
      clock->runPending();
    }
    clock->runPending();
    return notified;
  }

  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  LoadingStateManager loading;
};

TEST_F(MainScreenEventCoordinatorTest, ConnectAndSwitchRunsRedrawTheScreenAndListLoadsDoNot) {
  for (const char* operation : {"connect_vpn", "switch_server"}) {
    SCOPED_TRACE(operation);
    EXPECT_GT(notificationsAround(operation, true), notificationsAround(operation, false));
  }
  EXPECT_EQ(notificationsAround("load_servers", true), notificationsAround("load_servers", false));
  EXPECT_EQ(notificationsAround("load_servers", true), 0);
}

}  // namespace
}  // namespace nelvo

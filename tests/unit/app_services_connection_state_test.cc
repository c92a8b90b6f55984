// The composition root joins the engine and the tray to the switch state
// store and the tray to the connection state store of the same set.
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

TEST(AppServicesConnectionStateTest, EngineSeesASwitchThroughTheSwitchStore) {
  test::AppTestEnv env;
  const auto& engine = VexaOpenVpnService::dependencies();
  ASSERT_TRUE(engine.switchInProgress);
  EXPECT_FALSE(engine.switchInProgress());
  AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  EXPECT_TRUE(engine.switchInProgress());
  EXPECT_TRUE(AppServices::current().switchStateStore().isInProgress());
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(true));
  EXPECT_FALSE(engine.switchInProgress());
  EXPECT_EQ(&AppServices::current().connectionStateStore(), &env.services().connectionStateStore());
}

TEST(AppServicesConnectionStateTest, EachSetHasItsOwnStores) {
  test::AppTestEnv first;
  AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  EXPECT_TRUE(AppServices::current().switchStateStore().isInProgress());
  first.restart();
  EXPECT_FALSE(AppServices::current().switchStateStore().isInProgress());
}

}  // namespace
}  // namespace nelvo

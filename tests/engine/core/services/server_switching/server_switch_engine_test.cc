// A switch of a running tunnel end to end: the account signs in against
// FakeNelvoService, which serves the catalogue, the configurations and the
// session leases; the real unified VPN service and Linux engine connect to
// real openvpn servers of the engine test bed (network namespaces this test
// makes), and the switching service moves the tunnel from one to another.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/server_switching/server_switching_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/engine_vpn_fixture.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;
using S = VpnConnectionState;

VpnServerRow rowOf(const nlohmann::json& json) { return std::make_shared<VpnServer>(VpnServer::fromJson(json)); }

class ServerSwitchEngineTest : public testbed::EngineVpnFixture {
 protected:
  void SetUp() override {
    Options options;
    options.partnerCount = 1;
    options.catalogueCount = 2;
    options.secondAddressServer = true;
    startBed(options);
    if (IsSkipped() || HasFatalFailure()) return;
    catalogue_.profiles["cat-2"] = bed_->secondAddressProfile();
    signIn();
    if (HasFatalFailure()) return;

    a_ = rowOf(test::ServerCatalogue::catalogueServerJson(1));
    b_ = rowOf(test::ServerCatalogue::catalogueServerJson(2));
    partner_ = rowOf(test::ServerCatalogue::serverJson(1));
    ServerListStore::Commit rows;
    rows.servers = VpnServerRows{a_, partner_, b_};
    rows.selected = a_;
    AppServices::current().serverList().commit(rows);
    manager_ = std::make_unique<test::FakeServerManager>(AppServices::current().serverList(), *rows.servers);
    coordinator_ = std::make_unique<MainScreenServerCoordinator>(*manager_, MainScreenServerCoordinator::Hooks{});
    screen_ = std::make_unique<MainScreenStateProvider>(app_->services().mainScreenSources());
    phases_listener_ = screen_->addListener([this] {
      if (screen_->switchingPhase() && (phases_.empty() || phases_.back() != *screen_->switchingPhase()))
        phases_.push_back(*screen_->switchingPhase());
    });
    logs_ = AppLogger::appLogStream().listen([this](const std::string& l) {
      if (l.find("witch") != std::string::npos || l.find("onnect") != std::string::npos) log_ += l + "\n";
    });
    events_ = AppServices::current().eventBus().subscribe([this](const AppEvent& e) {
      if (auto* s = dynamic_cast<const VpnServerSwitchStartedEvent*>(&e)) started_.push_back(s->to);
      if (auto* c = dynamic_cast<const VpnServerSwitchCompletedEvent*>(&e))
        completed_.push_back(std::string(c->success ? "ok " : "fail ") + c->newServerId.value_or("") +
                             (c->error ? " " + *c->error : ""));
    });
  }

  void TearDown() override {
    if (HasFailure()) std::printf("%s", log_.c_str());
    logs_ = {};
    events_ = {};
    phases_listener_ = {};
    switching_.reset();
    if (screen_) screen_->dispose();
    stopVpn();
    screen_.reset();
    coordinator_.reset();
    manager_.reset();
    EngineVpnFixture::TearDown();
  }

  ServerSwitchingService& switching() {
    if (!switching_) {
      service();
      SwitchConnectFacade::Dependencies f;
      f.unifiedVpnService = vpn_;
      f.screenState = screen_.get();
      f.serverListGetter = [] { return AppServices::current().serverList().servers(); };
      f.selectedServerGetter = [this] { return coordinator_->selectedServer(); };
      f.pendingTargetIdGetter = [this] { return screen_->switchingTargetId(); };
      ServerSwitchDependencies d;
      d.screenState = screen_.get();
      d.loadingStateManager = &app_->services().loadingStates();
      d.serverCoordinator = coordinator_.get();
      d.unifiedVpnService = vpn_;
      d.switchConnect = std::make_shared<SwitchConnectFacade>(app_->services().switchConnectDependencies(f));
      switching_ = std::make_unique<ServerSwitchingService>(app_->services().switchDependencies(d));
    }
    return *switching_;
  }

  void connectTo(VpnServerRow row) {
    ConnectResult r = platform::runTask(
        AppServices::current().connectFacade().connectStandard(app_->services().locks(), std::move(row), service()), Millis(90000));
    ASSERT_TRUE(r.success) << errorText(r.error);
    ASSERT_EQ(service().runtimeState().connectionState, S::connected);
  }

  // Switches while sampling the openvpn processes of the client namespace.
  std::string switchTo(VpnServerRow row) {
    platform::Timer sampler =
        platform::Timer::periodic(Millis(100), [this] { maxOpenVpn_ = std::max(maxOpenVpn_, bed_->clientOpenVpnProcessCount()); });
    const std::size_t before = completed_.size();
    auto done = platform::runTask(platform::attempt(switching().switchToServer(std::move(row))), Millis(120000));
    sampler.cancel();
    // The completion event is published at the end and arrives in a later loop turn.
    platform::runLoopUntil([&] { return completed_.size() > before; }, Millis(60000));
    return done ? "" : errorText(done.error());
  }

  std::vector<nlohmann::json> starts() {
    std::vector<nlohmann::json> bodies;
    for (const auto& r : service_->requests("POST", test::SessionLeaseApiFixtures::kStartPath)) bodies.push_back(*r.json());
    return bodies;
  }

  VpnServerRow a_, b_, partner_;
  std::unique_ptr<test::FakeServerManager> manager_;
  std::unique_ptr<MainScreenServerCoordinator> coordinator_;
  std::unique_ptr<MainScreenStateProvider> screen_;
  std::unique_ptr<ServerSwitchingService> switching_;
  std::vector<SwitchPhase> phases_;
  std::vector<std::string> started_;
  std::vector<std::string> completed_;
  int maxOpenVpn_ = 0;
  platform::ListenerHandle phases_listener_;
  platform::Subscription events_;
  platform::Subscription logs_;
  std::string log_;
};

TEST_F(ServerSwitchEngineTest, AConnectedTunnelMovesToTheOtherServerKeepingTheLeaseUntilTheSwitchStart) {
  connectTo(a_);
  ASSERT_TRUE(bed_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 4096, 4));
  ASSERT_EQ(starts().size(), 1u);
  const std::int64_t first = AppServices::current().sessionLease().activeLease()->id;

  EXPECT_EQ(switchTo(b_), "");
  EXPECT_EQ(started_, std::vector<std::string>{"cat-2"});
  EXPECT_EQ(completed_, std::vector<std::string>{"ok cat-2"});
  // The phases come in order. The main screen lifts the mask itself once the
  // new tunnel is connected; when the switch's own end gets there first it
  // shows "finalizing" before the mask goes.
  std::vector<SwitchPhase> expected{SwitchPhase::initiated, SwitchPhase::disconnecting, SwitchPhase::reconnecting};
  if (phases_.size() == 4) expected.push_back(SwitchPhase::finalizing);
  EXPECT_EQ(phases_, expected);
  EXPECT_FALSE(screen_->switchingMaskActive());
  // The first lease was kept through the disconnect and replaced by the
  // switch's start, never ended on its own.
  EXPECT_TRUE(service_->requests("POST", test::FakeLeases::endPath(first)).empty());
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts()[1]["start_intent"], "switch");
  // The store may take the new tunnel's "connected" a moment after the switch ends.
  EXPECT_TRUE(platform::runLoopUntil(
      [&] { return app_->services().connectionStateStore().snapshot().stage == VpnStage::connected; }, Millis(30000)));
  EXPECT_TRUE(bed_->reachable(OpenVpnTestBed::kSecondServerTunnelAddress, 8 * 1024, 4));
  EXPECT_LE(maxOpenVpn_, 1);
  EXPECT_EQ(bed_->clientOpenVpnProcessCount(), 1);
}

TEST_F(ServerSwitchEngineTest, APartnerRowWhosePasswordIsRefusedIsDemotedAndTheSwitchFailsOverToAnActiveRow) {
  connectTo(a_);
  catalogue_.password = "not-the-password";
  catalogue_.install(*service_);
  EXPECT_EQ(switchTo(partner_), "");
  EXPECT_TRUE(AppServices::current().serverList().isLocallyDemoted(partner_->id));
  ASSERT_EQ(completed_.size(), 1u) << ::testing::PrintToString(completed_);
  EXPECT_EQ(completed_[0].rfind("ok cat-", 0), 0u) << completed_[0];
  bool failover = false;
  for (const auto& body : starts()) failover = failover || body["start_intent"] == "failover";
  EXPECT_TRUE(failover);
  // The switch's end is published as the new tunnel comes up; the engine's
  // own state may take a moment more, as in the test above.
  EXPECT_TRUE(platform::runLoopUntil([&] { return service().runtimeState().connectionState == S::connected; },
                                     Millis(30000)))
      << static_cast<int>(service().runtimeState().connectionState);
  EXPECT_LE(maxOpenVpn_, 1);
}

}  // namespace
}  // namespace nelvo

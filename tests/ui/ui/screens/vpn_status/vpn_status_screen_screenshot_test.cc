// The VPN status page in English, German and Arabic, framed in the real
// window, for the developer to look at: disconnected, connected with its
// clock and traffic, with the last error's banner, and the force-disconnect
// dialog. Every picture must be free of cut text, a grown window and
// unreadable text.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/vpn_status/vpn_status_connection_section.h"
#include "ui/screens/vpn_status_screen.h"

namespace nelvo {
namespace {

class VpnStatusPictures : public ::testing::Test {
 protected:
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  VpnStatusPictures() : engine(std::make_shared<test::ScriptedPlatformVpn>()), env(options(engine)) {}

  void SetUp() override {
    uitest::ensureGtk();
    engine->stopEndsTunnel = true;
    UnifiedVpnService::Dependencies deps = AppServices::current().unifiedVpnDependencies();
    deps.locks = &env.services().locks();
    deps.bus = &env.services().eventBus();
    deps.stateStore = &store;
    deps.platformVpn = engine;
    vpn = std::make_shared<UnifiedVpnService>(std::move(deps));
    platform::runTask(vpn->initialize());
  }
  void TearDown() override { platform::runTask(vpn->dispose()); }

  void engineSays(const std::string& stage) {
    engine->currentState = stage;
    engine->connected = stage == "connected" || stage == "paused";
    engine->stages.add(stage);
    clock->runPending();
    uitest::pumpRealTimeOnly([] { return false; }, 20);
    clock->runPending();
  }
  void traffic(const std::string& in, const std::string& out) {
    VpnStatus status;
    status.byte_in = in;
    status.byte_out = out;
    VpnStatusUpdate update;
    update.status = status;
    engine->statuses.add(update);
    clock->runPending();
  }
  VpnStatusScreenServices services() {
    VpnStatusScreenServices s;
    s.vpn = vpn;
    s.locks = &env.services().locks();
    s.bus = &env.services().eventBus();
    return s;
  }
  // The page once its opening (first frame, sync) is done.
  testing::ScreenshotFactory page(bool withDialog = false) {
    return [this, withDialog](Gtk::Widget& where) -> Gtk::Widget* {
      auto* screen = Gtk::manage(new VpnStatusScreen(where, services()));
      auto* box = dynamic_cast<Gtk::Box*>(&where);
      box->pack_start(*screen, true, true);
      screen->show();
      EXPECT_TRUE(uitest::pumpUntil([&] { return screen->started() && !screen->syncRunning(); }));
      if (withDialog) {
        screen->confirmForceDisconnect();
        EXPECT_TRUE(uitest::pumpUntil([&] {
          auto* overlay = platform::Overlay::maybeOf(where);
          auto modal = overlay ? overlay->topModal() : nullptr;
          return modal && modal->content()->get_name() == VpnForceDisconnectDialog::kName &&
                 modal->content()->get_mapped();
        }));
      }
      uitest::settle();
      return nullptr;
    };
  }
  void shoot(const std::string& state, const testing::ScreenshotFactory& factory) {
    testing::ScreenshotChecks checks;
    // Data, not messages: the country of the connected server and the counters.
    // The traffic figures are written with the English units in every
    // language (VpnStatusDisplayUtils::formatBytes).
    checks.untranslated = {"Germany", "Deutschland", "01:23:20", "4.9 KB", "1.0 GB", "2.4 MB", "518.0 KB", "0 B"};
    auto shots = testing::captureScreenshots("vpn_status", state, factory, checks);
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }

  std::shared_ptr<test::ScriptedPlatformVpn> engine;
  test::AppTestEnv env;
  platform::ScopedVirtualClock clock;
  VpnConnectionStateStore store;
  std::shared_ptr<UnifiedVpnService> vpn;
};

TEST_F(VpnStatusPictures, StatusPage) {
  shoot("disconnected", page());

  engineSays("connected");
  env.services().eventBus().publish(ServerSelectionEvent(std::nullopt, "srv-de-1", "Frankfurt 1", std::string("DE")));
  clock->runPending();
  clock->advance(platform::Millis(5000 * 1000));
  traffic("2516582", "530432");
  shoot("connected", page());
  shoot("force_disconnect_dialog", page(true));

  engineSays("error");
  shoot("error_banner", page());
}

}  // namespace
}  // namespace nelvo

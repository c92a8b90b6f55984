// The desktop panel's states in English, German and Arabic, written by the
// screenshot harness for the developer to look at.
#include <gtest/gtest.h>

#include "tests/fakes/held_lock.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/server_picker/server_panel_fixture.h"

namespace nelvo::uitest {
namespace {

class PanelScreenshots : public ServerPanelTest {
 protected:
  void SetUp() override {
    ServerPanelTest::SetUp();
    provider = std::make_unique<MainScreenStateProvider>(env.services().loadingStates());
  }

  struct State {
    bool open = true;
    std::string query;
    std::optional<std::string> expand;
    std::function<void()> afterOpen;
    // Undoes afterOpen before the next language's picture.
    std::function<void()> reset;
  };

  void shoot(const std::string& state, const State& s) {
    testing::ScreenshotChecks checks;
    // The whole height below the window's 32 px title strip.
    constexpr int kContentHeight = 842 - 32;
    checks.sizes = {{DesktopServerPanel::kStripName, DesktopServerPanel::kStripWidth, kContentHeight}};
    if (s.open) checks.sizes.push_back({DesktopServerPanel::kPanelName, DesktopServerPanel::kPanelWidth, kContentHeight});
    checks.untranslated = {"home", "29 servers", "30 servers"};
    auto shots = testing::captureScreenshots("desktop_server_panel", state, [&](Gtk::Widget& page) -> Gtk::Widget* {
      auto* home = Gtk::manage(new Gtk::Label("home"));
      auto* built = Gtk::manage(new DesktopServerPanel(home, *provider, inputs()));
      dynamic_cast<Gtk::Box&>(page).pack_start(*built, true, true);
      built->show_all();
      waitFor([&] { return built->favoritesLoaded(); });
      if (s.reset) s.reset();
      if (s.open) {
        AppEventBus::instance().publish(ServerSelectionRequestEvent("main_screen_header"));
        turn();
        if (!s.query.empty()) {
          built->toggleSearch();
          built->searchField()->entry().set_text(s.query);
        }
        if (s.expand) built->tapGroup(*s.expand);
        frames(400);
        if (s.afterOpen) s.afterOpen();
        frames(300);
      }
      return nullptr;
    }, checks);
    expectCleanScrolledShots(shots);
  }
};

TEST_F(PanelScreenshots, EveryState) {
  auto stored = platform::runTask(AppCacheService::instance().setFavoriteServerIds({"srv-4", "srv-16"}, false));
  ASSERT_TRUE(stored.isSuccess());
  shoot("closed", {.open = false});
  shoot("open_favorites_and_groups", {});
  shoot("search_one_country", {.query = "fin"});
  shoot("no_match", {.query = "zzz"});

  selected = store().serverById("srv-16");
  vpnState = "connected";
  shoot("connected_badge_green_outline", {.expand = "DE"});
  vpnState = "disconnected";
  selected = nullptr;

  // A switch locks the list, so it starts once the panel is open.
  shoot("switching_row", {.expand = "FI",
                          .afterOpen = [&] { provider->startSwitchingMask("srv-9", "Finland"); },
                          .reset = [&] { provider->clearSwitchingMask(); }});
  provider->clearSwitchingMask();

  // The list locks while the panel is open: its rows turn disabled.
  std::vector<std::unique_ptr<test::HeldLock>> locks;
  shoot("disabled_rows", {.expand = "FR", .afterOpen = [&] {
          locks.push_back(std::make_unique<test::HeldLock>(env.services().locks(), "connect_vpn"));
          turn();
        },
        .reset = [&] {
          locks.clear();
          turn();
        }});
  locks.clear();
  turn();

  store().commit({VpnServerRows{}, nullptr, false});
  shoot("no_servers", {});
}

}  // namespace
}  // namespace nelvo::uitest

// The desktop panel's states in English, German and Arabic, written by the
// screenshot harness for the developer to look at.
#include <gtest/gtest.h>

#include "app_services.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/server_picker/server_panel_fixture.h"

namespace nelvo::uitest {
namespace {

// Enter on a row's heart, as the keyboard toggles it: the heart takes the
// focus, then the key goes through the X server.
void pressHeart(FavoriteHeart& heart) {
  heart.grab_focus();
  pressKey(*dynamic_cast<Gtk::Window*>(heart.get_toplevel()), GDK_KEY_Return);
}

class PanelScreenshots : public ServerPanelTest {
 protected:
  void SetUp() override {
    ServerPanelTest::SetUp();
    provider = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
  }

  struct State {
    bool open = true;
    std::string query;
    std::optional<std::string> expand;
    std::function<void()> afterOpen;
    // Undoes afterOpen before each language's picture is built.
    std::function<void()> reset;
  };

  void shoot(const std::string& state, const State& s) {
    testing::ScreenshotChecks checks;
    // The whole height below the window's 32 px title strip.
    constexpr int kContentHeight = 842 - 32;
    checks.sizes = {{DesktopServerPanel::kStripName, DesktopServerPanel::kStripWidth, kContentHeight}};
    if (s.open) checks.sizes.push_back({DesktopServerPanel::kPanelName, DesktopServerPanel::kPanelWidth, kContentHeight});
    // Countries are named as the service names them; addresses are data.
    for (const auto& server : store().servers()) checks.untranslated.push_back(server->country);
    checks.untranslated.push_back("IP: ");
    auto shots = testing::captureScreenshots("desktop_server_panel", state, [&](Gtk::Widget& page) -> Gtk::Widget* {
      if (s.reset) s.reset();
      // The home view's place: empty, the picture shows the panel alone.
      auto* home = Gtk::manage(new Gtk::Box());
      auto* built = panel = Gtk::manage(new DesktopServerPanel(home, *provider, inputs()));
      dynamic_cast<Gtk::Box&>(page).pack_start(*built, true, true);
      built->show_all();
      waitFor([&] { return built->favoritesLoaded(); });
      if (s.open) {
        AppServices::current().eventBus().publish(ServerSelectionRequestEvent("main_screen_header"));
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
    panel = nullptr;
  }

  // The favourite notice after a heart's toggle in the expanded group.
  State favoriteToggled(const std::string& group, const std::string& id) {
    return {.expand = group,
            .afterOpen = [this, id] {
              auto* row = countryRow(id);
              ASSERT_NE(row, nullptr);
              pressHeart(*row->heart());
              auto* overlay = platform::Overlay::maybeOf(*panel);
              ASSERT_NE(overlay, nullptr);
              EXPECT_TRUE(waitFor([overlay] { return overlay->currentSnackBar() != nullptr; }));
            },
            .reset = [] {
              auto back = platform::runTask(AppServices::current().appCache().setFavoriteServerIds({"srv-4", "srv-16"}, false));
              EXPECT_TRUE(back.isSuccess());
            }};
  }
};

TEST_F(PanelScreenshots, EveryState) {
  auto stored = platform::runTask(AppServices::current().appCache().setFavoriteServerIds({"srv-4", "srv-16"}, false));
  ASSERT_TRUE(stored.isSuccess());
  shoot("closed", {.open = false});
  shoot("open_favorites_and_groups", {});
  shoot("search_one_country", {.query = "fin"});
  shoot("no_match", {.query = "zzz"});

  selected = store().serverById("srv-16");
  vpnState = VpnStage::connected;
  shoot("connected_badge_green_outline", {.expand = "DE"});
  vpnState = VpnStage::disconnected;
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

  // The harness lets the virtual clock run ahead while it waits: the
  // favourite notice's 800 ms run on the real clock, so the picture finds it.
  clock.reset();
  shoot("favorite_added", favoriteToggled("FI", "srv-1"));
  shoot("favorite_removed", favoriteToggled("DE", "srv-16"));

  store().commit({VpnServerRows{}, nullptr, false});
  shoot("no_servers", {});
}

}  // namespace
}  // namespace nelvo::uitest

// The desktop server panel in a window around a stand-in home view, over the
// real stores: the catalogue fixture served by the fake service and read by
// the real list fetcher fills the server list store, favourites go through
// the real app cache on a temporary preference file, and the main screen's
// real state provider answers for the locks. Timers run on a virtual clock;
// pointer, clicks and keys go through the X server.
#pragma once
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/reorderable_list.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/ui/server_picker/server_picker_fixture.h"
#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/server_picker_tile.h"

// X11 last: its macros clash with names in the headers above.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace nelvo::uitest {

class ServerPanelTest : public VirtualClockWindowFixture {
 protected:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 640;

  void SetUp() override {
    WindowFixture::SetUp();
    window->set_default_size(kWidth, kHeight);
    window->resize(kWidth, kHeight);
    env.useApi(service.baseUrl() + "/api/v1");
    rows = fetchCatalogue(service, catalogue);
    ASSERT_GE(rows.size(), 17u);
    // The catalogue answers every server as usable; srv-17 is made inactive here.
    ASSERT_EQ(rows[16]->id, "srv-17");
    rows[16] = std::make_shared<const VpnServer>(rows[16]->copyWith(std::nullopt, false));
    store().commit({rows, nullptr, false});
    clock.emplace();
  }

  // Builds the panel (favourites stored first, if any) and shows the window.
  void start(std::vector<std::string> storedFavorites = {}) {
    if (!storedFavorites.empty()) {
      storeFavorites(std::move(storedFavorites));
      if (HasFatalFailure()) return;
    }
    provider = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    showHome([this]() -> Gtk::Widget* {
      Gtk::Widget* home = makeHome ? makeHome() : Gtk::manage(new Gtk::Label("home"));
      home->set_name("home_view");
      panel = Gtk::manage(new DesktopServerPanel(home, *provider, inputs()));
      return panel;
    });
    waitFor([this] { return panel && panel->get_mapped() && panel->favoritesLoaded(); });
    waitFor([this] { return panel->edgeStrip().get_allocated_height() > 1; });
  }

  // The stand-in home view under the panel (a label unless a test sets it).
  std::function<Gtk::Widget*()> makeHome;

  DesktopServerPanelInputs inputs() {
    DesktopServerPanelInputs in;
    in.servers = store().servers();
    in.selectedServer = selected;
    in.vpnState = vpnState;
    in.connected = vpnState == VpnStage::connected || vpnState == VpnStage::paused;
    in.connecting = connecting;
    in.onServerSelected = [this](const VpnServerRow& s) { picked.push_back(s->id); };
    return in;
  }
  void pushInputs() {
    panel->setInputs(inputs());
    turn();
  }

  ServerListStore& store() { return env.services().serverList(); }

  // Lets the frames run, then waits for the panel to finish what they
  // started: a busy machine paints fewer frames in the same time, and the
  // list builds its countries and rows a few a frame.
  void frames(int ms) {
    VirtualClockWindowFixture::frames(ms);
    if (panel) { EXPECT_TRUE(waitFor([this] { return panel->settled(); })) << "the panel never settled"; }
  }

  platform::VirtualClock* virtualClock() override { return clock ? &clock->get() : nullptr; }

  // The pointer moved through the X server without moving the virtual
  // clock (the shared input helpers let due timers fire while they wait).
  void pointerAt(int x, int y) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int ox = 0, oy = 0;
    gdk_window_get_origin(window->get_window()->gobj(), &ox, &oy);
    XTestFakeMotionEvent(display, -1, ox + x, oy + y, CurrentTime);
    XSync(display, False);
    frames(30);
  }
  void button(bool down) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
    frames(30);
  }
  void pointerOnStrip() { pointerAt(kWidth - 1, kHeight / 2); }
  void pointerOnHome() { pointerAt(100, kHeight / 2); }
  void pointerOnPanel() { pointerAt(kWidth - 150, 40); }

  void openByHeader() {
    AppServices::current().eventBus().publish(ServerSelectionRequestEvent("main_screen_header"));
    turn();
    ASSERT_TRUE(panel->isOpen());
    waitSlid();
  }
  // Waits for the slide to end (the frame clock may be slow on a busy machine).
  void waitSlid() {
    waitFor([this] { return panel->slideOffset() == 0.0; });
    frames(50);
  }

  std::optional<std::vector<std::string>> storedFavorites() {
    auto r = platform::runTask(AppServices::current().appCache().getFavoriteServerIds(), platform::Millis(30000));
    if (!r.isSuccess()) return std::nullopt;
    return r.data().value_or(std::vector<std::string>{});
  }

  ServerPickerListRow* countryRow(const std::string& id) {
    for (auto* row : panel->rowsFor(id)) {
      bool favorite = false;
      for (Gtk::Widget* w = row; w; w = w->get_parent())
        if (w == panel->favoritesList()) favorite = true;
      if (!favorite) return row;
    }
    return nullptr;
  }

  test::FakeNelvoService service;
  test::ServerCatalogue catalogue{30};
  test::AppTestEnv env;
  std::optional<platform::ScopedVirtualClock> clock;
  VpnServerRows rows;
  std::unique_ptr<MainScreenStateProvider> provider;
  DesktopServerPanel* panel = nullptr;
  VpnServerRow selected;
  VpnStage vpnState = VpnStage::disconnected;
  bool connecting = false;
  std::vector<std::string> picked;
};

}  // namespace nelvo::uitest

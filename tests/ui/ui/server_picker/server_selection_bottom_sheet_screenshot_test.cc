// The sheet's states in English, German and Arabic, written by the
// screenshot harness for the developer to look at.
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/server_picker/server_sheet_fixture.h"

namespace nelvo::uitest {
namespace {

platform::Task<void> refusedAtOnce(SheetReplaceList, SheetSetLoading) {
  throw std::runtime_error("no route");
  co_return;
}

class SheetScreenshots : public ServerSheetTest {
 protected:
  struct State {
    bool favorites = false;
    std::string query;
    std::optional<std::string> expand;
    std::function<void()> afterOpen;
  };

  void shoot(const std::string& state, const State& s) {
    testing::ScreenshotChecks checks;
    // 88 % of the 810 px under the window's title strip.
    checks.sizes = {{ServerSelectionBottomSheet::kName, 420, 713}};
    // Countries are named as the service names them; addresses are data.
    for (const auto& server : store().servers()) checks.untranslated.push_back(server->country);
    checks.untranslated.push_back("IP: ");
    provider = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    manager = std::make_unique<test::FakeServerManager>(store(), store().servers());
    coordinator = std::make_unique<MainScreenServerCoordinator>(*manager, MainScreenServerCoordinator::Hooks{}, store());
    auto& connection = AppServices::current().connectionStateStore();
    const VpnConnectionSnapshot before = connection.snapshot();
    auto shots = testing::captureScreenshots("server_selection_sheet", state, [&](Gtk::Widget& page) -> Gtk::Widget* {
      // Every language's sheet opens on the same connection and sees the
      // same changes after it opened.
      connection.commit(before);
      home = &page;
      overlay = platform::Overlay::maybeOf(page);
      if (overlay) overlay->setTransitionDuration(0);
      presenter = std::make_unique<ServerSelectionPresenter>(dependencies());
      presenter->show(false, s.favorites);
      sheet = presenter->sheet();
      if (!sheet) return nullptr;
      waitFor([&] { return sheet->get_mapped() && sheet->favoritesLoaded(); });
      frames(150);
      waitFor([&] { return !sheet->groupsPending(); });
      if (!s.query.empty()) search(s.query);
      if (s.expand) {
        sheet->tapGroup(*s.expand);
        frames(500);
      }
      if (s.afterOpen) s.afterOpen();
      frames(300);
      turn();
      return nullptr;
    }, checks);
    expectCleanScrolledShots(shots);
    connection.commit(before);
    presenter.reset();
    sheet = nullptr;
    overlay = nullptr;
  }
};

TEST_F(SheetScreenshots, EveryState) {
  // Empty store: the loading body while the list load holds its lock, then the empty body.
  commitList({});
  service.on("GET", "/api/v1/vpn/servers", {500, {}, "{}"});
  {
    test::HeldLock loading(locks(), "load_servers");
    turn();
    shoot("loading", {});
  }
  turn();
  shoot("empty_retry", {.afterOpen = [this] { waitFor([&] { return !sheet->_isLoadingServersNow(); }); }});

  commitList(rows, rows[15]);
  shoot("favorites_empty", {.favorites = true});
  storeFavorites({"srv-9", "srv-2", "srv-16", "srv-5"});
  shoot("favorites_grid", {.favorites = true});
  shoot("favorites_search_no_match", {.favorites = true, .query = "zzz"});
  shoot("all_recommended_expanded", {.expand = "FI"});
  shoot("search_no_match", {.query = "zzz"});
  shoot("connected_power_badge", {.afterOpen = [] {
           AppServices::current().connectionStateStore().commit(VpnConnectionState::connected, VpnStage::connecting,
                                                                VpnStage::connected);
         }});
  shoot("paused", {.afterOpen = [] {
           AppServices::current().connectionStateStore().commit(VpnConnectionState::paused, VpnStage::connected,
                                                                VpnStage::paused);
         }});
  // The harness lets a virtual clock run ahead while it waits: the notice's
  // four seconds run on the real clock.
  clock.reset();
  shoot("refresh_failed", {.afterOpen = [this] {
           ServerSelectionBottomSheetInputs in;
           in.servers = store().servers();
           in.selectedServer = store().selected();
           in.lockService = &locks();
           in.screenState = provider.get();
           in.onRefresh = refusedAtOnce;
           sheet->update(in);
           sheet->pullToRefresh()->refresh();
           turn();
           EXPECT_NE(overlay->currentSnackBar(), nullptr);
         }});
}

}  // namespace
}  // namespace nelvo::uitest

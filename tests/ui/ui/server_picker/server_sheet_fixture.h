// The server selection sheet opened by its presenter on the real overlay of
// a window the program's size, over the real stores: the catalogue served by
// the fake service fills the server list store, favourites go through the real
// app cache on a temporary preference file, the real lock service and state
// provider answer for the locks, and the real VPN service runs over a
// scripted engine. The list loads of the presenter go to a scripted server
// manager through the real main-screen coordinator. Timers run on a virtual
// clock; clicks and keys go through the X server.
#pragma once
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/ui/server_picker/server_picker_fixture.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace nelvo::uitest {

class ServerSheetTest : public VirtualClockWindowFixture {
 protected:
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }

  ServerSheetTest() : engine(std::make_shared<test::ScriptedPlatformVpn>()), env(options(engine)) {}

  void SetUp() override {
    WindowFixture::SetUp();
    env.useApi(service.baseUrl() + "/api/v1");
    rows = fetchCatalogue(service, catalogue);
    ASSERT_EQ(rows.size(), 30u);
    // The catalogue answers every server as usable; srv-17 (Finland) is made inactive here.
    ASSERT_EQ(rows[16]->id, "srv-17");
    rows[16] = std::make_shared<const VpnServer>(rows[16]->copyWith(std::nullopt, false));
    clock.emplace();
  }
  void TearDown() override {
    if (overlay) overlay->closeAllModals();
    turn();
    presenter.reset();
    coordinator.reset();
    WindowFixture::TearDown();
  }

  // The list in the store (and what the scripted manager loads).
  void commitList(VpnServerRows list, VpnServerRow selection = nullptr) {
    ServerListStore::Commit change;
    change.servers = list;
    change.selected = selection;
    store().commit(std::move(change));
  }

  // The window: a navigator with the home page under the root overlay.
  void buildRoot() {
    env.services().bootstrapUnifiedVpnService(nullptr, nullptr, nullptr);
    provider = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    manager = std::make_unique<test::FakeServerManager>(store(), store().servers());
    coordinator = std::make_unique<MainScreenServerCoordinator>(*manager, MainScreenServerCoordinator::Hooks{}, store());
    showHome([this]() -> Gtk::Widget* {
      home = Gtk::manage(new Gtk::Label("home"));
      return home;
    });
    pumpUntil([this] { return home && home->get_mapped(); });
  }

  ServerSelectionPresenter::Dependencies dependencies() {
    ServerSelectionPresenter::Dependencies d;
    d.context = home;
    d.coordinator = coordinator.get();
    d.loadingStateManager = &env.services().loadingStates();
    d.lockService = &env.services().locks();
    d.vpnService = env.services().unifiedVpnService();
    d.provider = [this]() -> MainScreenStateProvider& { return *provider; };
    d.setLoadingServers = [this](bool on) { loadingCalls.push_back(on); };
    d.handleServerSelection = [this](VpnServerRow server) { return recordPick(this, std::move(server)); };
    return d;
  }

  // Opens the sheet through a fresh presenter and waits for its first frame.
  void open(bool focusSearch = false, bool openFavorites = false) {
    if (!nav) buildRoot();
    presenter = std::make_unique<ServerSelectionPresenter>(dependencies());
    presenter->show(focusSearch, openFavorites);
    sheet = presenter->sheet();
    ASSERT_NE(sheet, nullptr);
    waitFor([this] { return sheet->get_mapped() && sheet->favoritesLoaded(); });
    frames(100);
    waitFor([this] { return !sheet->groupsPending(); });
    // The favourites' tiles are built over the next frames, and shown with
    // their list once it is measured: a busy machine may not have laid them
    // out yet.
    waitFor([this] {
      for (const auto& id : sheet->favoriteTileIds()) {
        Gtk::Widget* tile = sheet->tileFor(id);
        if (!tile || !tile->get_mapped() || tile->get_allocated_height() <= 1) return false;
      }
      return true;
    });
    turn();
  }

  static platform::Task<void> recordPick(ServerSheetTest* self, VpnServerRow server) {
    self->picked.push_back(server->id);
    self->sheetOpenAtPick.push_back(self->presenter && self->presenter->route() && self->presenter->route()->isOpen());
    co_return;
  }

  ServerListStore& store() { return env.services().serverList(); }
  UnifiedLockService& locks() { return env.services().locks(); }
  bool sheetOpen() const { return presenter && presenter->route() && presenter->route()->isOpen(); }

  platform::VirtualClock* virtualClock() override { return clock ? &clock->get() : nullptr; }
  void click(Gtk::Widget& widget) {
    clickThroughServer(widget, *window);
    frames(60);
    turn();
  }
  // Types into the search box without moving the virtual clock.
  void type(const std::string& text) {
    auto& entry = sheet->searchField()->entry();
    entry.grab_focus();
    entry.set_position(-1);
    const std::string want = entry.get_text() + text;
    typeText(*window, text, false);
    pumpRealTimeOnly([&] { return entry.get_text() == want; }, 30000);
    turn();
  }
  void search(const std::string& text) {
    sheet->searchField()->entry().set_text(text);
    advance(ServerSelectionBottomSheet::kSearchDebounce.count());
    frames(100);
    waitFor([this] { return !sheet->groupsPending(); });
  }
  void expand(const std::string& groupKey) {
    auto* header = sheet->groupHeader(groupKey);
    ASSERT_NE(header, nullptr) << groupKey;
    click(*header);
    frames(400);
    turn();
  }

  std::shared_ptr<test::ScriptedPlatformVpn> engine;
  test::FakeNelvoService service;
  test::ServerCatalogue catalogue{30};
  test::AppTestEnv env;
  std::optional<platform::ScopedVirtualClock> clock;
  VpnServerRows rows;
  std::unique_ptr<MainScreenStateProvider> provider;
  std::unique_ptr<test::FakeServerManager> manager;
  std::unique_ptr<MainScreenServerCoordinator> coordinator;
  std::unique_ptr<ServerSelectionPresenter> presenter;
  Gtk::Widget* home = nullptr;
  ServerSelectionBottomSheet* sheet = nullptr;
  std::vector<std::string> picked;
  std::vector<bool> sheetOpenAtPick;
  std::vector<bool> loadingCalls;
};

}  // namespace nelvo::uitest

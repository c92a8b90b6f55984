// The server selection sheet driven as a user drives it: real clicks and
// typing through the X server, over the real catalogue, favourites store,
// lock service, state provider and VPN service.
#include "app_services.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"

#include <glibmm/main.h>
#include <functional>
#include <gtest/gtest.h>

#include "tests/fakes/app_test_env.h"

#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"
#include "platform/async/spawn.h"
#include "platform/ui/pull_to_refresh.h"
#include "tests/fakes/held_lock.h"
#include "tests/ui/ui/server_picker/server_sheet_fixture.h"
#include "ui/components/premium_layout.h"

namespace nelvo::uitest {
namespace {

using Strings = std::vector<std::string>;

std::string sheetLabelText(Gtk::Widget* root, const std::string& name) {
  auto* w = findNamed<Gtk::Widget>(root, name);
  if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
  return {};
}

// A press and release delivered by GTK alone: no wait lets a virtual timer run.
void tap(Gtk::Widget& widget) {
  sendButton(widget, GDK_BUTTON_PRESS);
  sendButton(widget, GDK_BUTTON_RELEASE);
}

// The favourite heart of a tile.
Gtk::Widget* heartOf(Gtk::Widget* tile) { return findNamed<Gtk::Widget>(tile, FavoriteHeart::kName); }

TEST_F(ServerSheetTest, OpensAsTheNamedRouteOnTheFavouritesTabWithTheStoredOrder) {
  commitList(rows);
  // srv-9 (Finland) comes after srv-2 (United States) in the list; an id the list lacks is kept.
  storeFavorites({"srv-9", "gone-1", "srv-2"});
  open(false, true);
  EXPECT_EQ(sheet->tabIndex(), 0);
  ASSERT_NE(overlay->modalNamed(ServerSelectionBottomSheet::kRouteName), nullptr);
  EXPECT_TRUE(overlay->coversCurrentPage());
  EXPECT_EQ(sheet->favoriteTileIds(), (Strings{"srv-9", "srv-2"}));
  EXPECT_EQ(sheet->recommendedCard(), nullptr);
  // The presenter bounds the sheet: 88 % of the window's 842 px.
  EXPECT_EQ(sheet->get_allocated_height(), 741);

  auto* first = sheet->tileFor("srv-9");
  auto* second = sheet->tileFor("srv-2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->get_allocated_height(), ServerSelectionBottomSheet::kTileHeight);
  int x1 = 0, x2 = 0, y = 0;
  first->translate_coordinates(*sheet, 0, 0, x1, y);
  second->translate_coordinates(*sheet, 0, 0, x2, y);
  EXPECT_EQ(std::abs(x2 - x1) - first->get_allocated_width(), ServerSelectionBottomSheet::kFavoritesGap);
  ASSERT_NE(heartOf(first), nullptr);
  EXPECT_EQ(heartOf(first)->get_allocated_width(), 36);
  EXPECT_EQ(heartOf(first)->get_allocated_height(), 36);

  // The same ids in another order reorder the tab; ids unknown to the list are kept, not shown.
  AppServices::current().eventBus().publish(FavoritesUpdatedEvent({"srv-2", "unknown-7", "srv-9"}, "test"));
  turn();
  EXPECT_EQ(sheet->favoriteOrder(), (Strings{"srv-2", "unknown-7", "srv-9"}));
  EXPECT_EQ(sheet->favoriteTileIds(), (Strings{"srv-2", "srv-9"}));

  // The tabs switch by click.
  click(*sheet->tabs()->tab(1));
  EXPECT_EQ(sheet->tabIndex(), 1);
  EXPECT_NE(sheet->recommendedCard(), nullptr);

  auto* close = findNamed<Gtk::Widget>(sheet, PremiumServerPicker::kCloseButtonName);
  ASSERT_NE(close, nullptr);
  click(*close);
  EXPECT_FALSE(sheetOpen());
  EXPECT_FALSE(overlay->coversCurrentPage());
  EXPECT_EQ(overlay->modalNamed(ServerSelectionBottomSheet::kRouteName), nullptr);
}

TEST_F(ServerSheetTest, QuickKeysFilterOnceAfterTheLastAndBlanksFilterAsTyped) {
  commitList(rows);
  open(true);
  EXPECT_EQ(sheet->tabIndex(), 1);
  // The focus comes 400 ms after the first frame.
  advance(399);
  EXPECT_FALSE(sheet->searchField()->entry().is_focus());
  advance(1);
  EXPECT_TRUE(sheet->searchField()->entry().is_focus());

  // Each key restarts the wait: nothing is filtered until 250 ms after the last.
  type("f");
  advance(200);
  type("i");
  advance(200);
  type("n");
  advance(249);
  EXPECT_EQ(sheet->query(), "");
  EXPECT_NE(sheet->groupCard("DE"), nullptr);
  advance(1);
  EXPECT_EQ(sheet->query(), "fin");
  waitFor([this] { return !sheet->groupsPending(); });
  EXPECT_NE(sheet->groupCard("FI"), nullptr);
  EXPECT_EQ(sheet->groupCard("DE"), nullptr);

  // A single blank is a query of its own: only names with a space match it.
  search(" ");
  EXPECT_EQ(sheet->query(), " ");
  ASSERT_NE(sheet->recommendedServer(), nullptr);
  EXPECT_EQ(sheet->recommendedServer()->countryCode.value_or(""), "US");
  EXPECT_EQ(sheet->groupCard("DE"), nullptr);
}

TEST_F(ServerSheetTest, ASearchBoxShownAfterItsFocusWasDueTakesTheFocusWhenShown) {
  // The search box is built hidden and shown once measured: a machine slow
  // enough that the focus delay ends before then still focuses it.
  commitList(rows);
  buildRoot();
  presenter = std::make_unique<ServerSelectionPresenter>(dependencies());
  presenter->show(true, false);
  sheet = presenter->sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(waitFor([this] { return sheet->searchField() && !sheet->searchField()->get_visible(); }));
  advance(ServerSelectionBottomSheet::kFocusDelay.count());
  ASSERT_TRUE(waitFor([this] { return !sheet->groupsPending(); }));
  EXPECT_TRUE(sheet->searchField()->get_visible());
  EXPECT_TRUE(sheet->searchField()->entry().is_focus());
}

// From the keyboard alone, with real key presses: the search box has the
// focus, Down moves on into the results (through the tabs under the box),
// and Enter on the first result, the recommended card, picks it.
TEST_F(ServerSheetTest, DownLeavesTheSearchForTheResultsAndEnterPicksTheFocusedOne) {
  commitList(rows);
  open(true);
  advance(ServerSelectionBottomSheet::kFocusDelay.count());
  ASSERT_TRUE(sheet->searchField()->entry().is_focus());
  Gtk::Widget* card = sheet->recommendedCard();
  ASSERT_NE(card, nullptr);
  auto focusOnCard = [&] {
    Gtk::Widget* focus = window->get_focus();
    return focus && (focus == card || focus->is_ancestor(*card));
  };
  for (int i = 0; i < 4 && !focusOnCard(); ++i) {
    pressKey(*window, GDK_KEY_Down, static_cast<GdkModifierType>(0), false);
    turn();
    Gtk::Widget* focus = window->get_focus();
    ASSERT_TRUE(focus && focus->is_ancestor(*sheet)) << "Down left the sheet";
  }
  ASSERT_TRUE(focusOnCard()) << "the focus is on " << (window->get_focus() ? window->get_focus()->get_name() : "nothing");
  pressKey(*window, GDK_KEY_Return, static_cast<GdkModifierType>(0), false);
  turn();
  ASSERT_TRUE(waitFor([&] { return !picked.empty(); }));
  EXPECT_EQ(picked.size(), 1u);
}

TEST_F(ServerSheetTest, RecommendedCardIsTheSelectionElseTheFirstRowAndGoesForAnEmptyResult) {
  commitList(rows, rows[15]);  // srv-16, Germany
  open();
  ASSERT_NE(sheet->recommendedServer(), nullptr);
  EXPECT_EQ(sheet->recommendedServer()->id, "srv-16");
  EXPECT_NE(sheet->recommendedCard(), nullptr);

  // The selection filtered out: the first row of the filtered list.
  search("fin");
  ASSERT_NE(sheet->recommendedServer(), nullptr);
  EXPECT_EQ(sheet->recommendedServer()->id, "srv-1");

  // Nothing matches: no card, the no-match body and its clear-search link.
  search("zzz");
  EXPECT_EQ(sheet->recommendedServer(), nullptr);
  EXPECT_EQ(sheet->recommendedCard(), nullptr);
  EXPECT_EQ(sheetLabelText(sheet, ServerSelectionBottomSheet::kEmptyTabTextName), "No servers match your search");
  auto* clear = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kClearSearchName);
  ASSERT_NE(clear, nullptr);
  click(*clear);
  // At once, without the debounce.
  EXPECT_EQ(sheet->query(), "");
  EXPECT_EQ(sheet->searchField()->entry().get_text(), "");
  EXPECT_EQ(sheet->recommendedServer()->id, "srv-16");

  // One match (srv-8's address): the card, no "All Services" label and an 8 px gap.
  search("10.0.0.9");
  ASSERT_NE(sheet->recommendedServer(), nullptr);
  EXPECT_EQ(sheet->recommendedServer()->id, "srv-8");
  auto* gap = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kGapName);
  ASSERT_NE(gap, nullptr);
  EXPECT_TRUE(gap->get_visible());
  EXPECT_EQ(gap->get_allocated_height(), ServerSelectionBottomSheet::kNoRowsGap);
  Strings labels;
  for (auto* w : sheet->recommendedCard()->get_parent()->get_parent()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->get_visible()) labels.push_back(label->get_text());
  EXPECT_EQ(labels, (Strings{"Recommended Server"}));

  // The favourites tab with favourites, none of which match.
  storeFavorites({"srv-2"});
  AppServices::current().eventBus().publish(FavoritesUpdatedEvent({"srv-2"}, "test"));
  turn();
  click(*sheet->tabs()->tab(0));
  EXPECT_EQ(sheetLabelText(sheet, ServerSelectionBottomSheet::kEmptyTabTextName), "No favorites match your search");
}

TEST_F(ServerSheetTest, InactiveServersAndALockedListPickNothing) {
  VpnServerRows list = rows;
  list.push_back(std::make_shared<const VpnServer>(test::serverRow("is-1", "Iceland", "IS")->copyWith(std::nullopt, false)));
  commitList(list);
  open();
  // A single inactive group header does nothing.
  ASSERT_NE(sheet->groupHeader("IS"), nullptr);
  click(*sheet->groupHeader("IS"));
  // An inactive tile has no tap.
  expand("FI");
  EXPECT_EQ(sheet->shownExpandedKey(), std::optional<std::string>("FI"));
  ASSERT_NE(sheet->tileFor("srv-17"), nullptr);
  EXPECT_EQ(sheet->tileFor("srv-17")->get_allocated_height(), ServerSelectionBottomSheet::kTileHeight);
  // An opened country is a grid of two columns, 10 px apart.
  {
    auto* left = sheet->tileFor("srv-9");
    auto* right = sheet->tileFor("srv-25");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    int lx = 0, rx = 0, ly = 0, ry = 0;
    left->translate_coordinates(*sheet, 0, 0, lx, ly);
    right->translate_coordinates(*sheet, 0, 0, rx, ry);
    EXPECT_EQ(ly, ry);
    EXPECT_EQ(std::abs(rx - lx) - left->get_allocated_width(), ServerSelectionBottomSheet::kGroupTileGap);
  }
  click(*sheet->tileFor("srv-17"));
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(sheetOpen());

  // A held connect lock disables the list: neither tiles nor the card pick.
  test::HeldLock lock(locks(), "connect_vpn");
  turn();
  ASSERT_TRUE(provider->serverListDisabled());
  ASSERT_NE(sheet->tileFor("srv-9"), nullptr);
  click(*sheet->tileFor("srv-9"));
  ASSERT_NE(sheet->recommendedCard(), nullptr);
  click(*sheet->recommendedCard());
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(sheetOpen());
}

TEST_F(ServerSheetTest, APickWhileDisconnectedClosesTheSheetBeforeTheHandlerRuns) {
  commitList(rows);
  open();
  ASSERT_FALSE(provider->serverListDisabled());
  expand("FI");
  ASSERT_NE(sheet->tileFor("srv-9"), nullptr);
  click(*sheet->tileFor("srv-9"));
  EXPECT_EQ(picked, (Strings{"srv-9"}));
  EXPECT_EQ(sheetOpenAtPick, (std::vector<bool>{false}));
}

TEST_F(ServerSheetTest, PullToRefreshStartsNothingWhileTheListLoadsAndSpinsForTheFixedWait) {
  commitList(rows);
  open();
  auto* pull = sheet->pullToRefresh();
  ASSERT_NE(pull, nullptr);
  {
    test::HeldLock loading(locks(), "load_servers");
    turn();
    pull->refresh();
    turn();
    EXPECT_FALSE(pull->isRefreshing());
    EXPECT_TRUE(manager->loadTimes.empty());
    EXPECT_FALSE(sheet->isCurrentlyLoading());
  }
  turn();
  // A load that stays open keeps the flag, so only the fixed wait ends the spin.
  manager->list = VpnServerRows(rows.begin(), rows.begin() + 5);
  pull->refresh();
  turn();
  EXPECT_TRUE(pull->isRefreshing());
  EXPECT_EQ(manager->loadTimes.size(), 1u);
  // The presenter's action handed the sheet the store's new list.
  EXPECT_EQ(sheet->currentServerList().size(), 5u);
  EXPECT_FALSE(sheet->isCurrentlyLoading());
  advance(9999);
  EXPECT_TRUE(pull->isRefreshing());
  advance(1);
  EXPECT_FALSE(pull->isRefreshing());
}

platform::Task<void> sheetRefusedAtOnce(SheetReplaceList, SheetSetLoading) {
  throw std::runtime_error("no route");
  co_return;
}

platform::Task<void> failsLater(std::shared_ptr<platform::Completer<void>> gate, SheetReplaceList,
                                SheetSetLoading setLoading) {
  co_await gate->wait();
  setLoading(false);
  throw std::runtime_error("HTTP 500");
}

TEST_F(ServerSheetTest, OnlyARefreshThatFailsAtOnceShowsTheRedNotice) {
  commitList(rows);
  buildRoot();
  // A sheet whose refresh action fails at once, opened as the presenter opens it.
  ServerSelectionBottomSheetInputs in;
  in.servers = store().servers();
  in.lockService = &locks();
  in.screenState = provider.get();
  in.onRefresh = sheetRefusedAtOnce;
  auto* direct = Gtk::manage(new ServerSelectionBottomSheet(in));
  direct->set_size_request(-1, 700);
  auto route = overlay->openBottomSheet(direct, {.name = ServerSelectionBottomSheet::kRouteName});
  direct->attachRoute(route);
  // The list and its pull wrapper come a few frames after the sheet.
  waitFor([&] { return direct->get_mapped() && !direct->groupsPending(); });
  turn();
  direct->pullToRefresh()->refresh();
  turn();
  EXPECT_FALSE(direct->isCurrentlyLoading());
  EXPECT_FALSE(direct->pullToRefresh()->isRefreshing());
  auto snack = overlay->currentSnackBar();
  ASSERT_NE(snack, nullptr);
  auto* content = findNamed<Gtk::Widget>(snack->widget(), ServerSelectionBottomSheet::kRefreshFailedName);
  ASSERT_NE(content, nullptr);
  std::string shown;
  for (auto* w : dynamic_cast<Gtk::Box*>(content)->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) shown = label->get_text();
  EXPECT_EQ(shown, "Failed to refresh servers [#006]");
  overlay->clearSnackBars();
  route->close();
  turn();

  // A failure that comes later is not shown.
  auto gate = std::make_shared<platform::Completer<void>>();
  in.onRefresh = [gate](SheetReplaceList replace, SheetSetLoading loading) {
    return failsLater(gate, std::move(replace), std::move(loading));
  };
  auto* later = Gtk::manage(new ServerSelectionBottomSheet(in));
  later->set_size_request(-1, 700);
  auto route2 = overlay->openBottomSheet(later, {.name = ServerSelectionBottomSheet::kRouteName});
  later->attachRoute(route2);
  // The list and its pull wrapper come a few frames after the sheet.
  waitFor([&] { return later->get_mapped() && !later->groupsPending(); });
  turn();
  later->pullToRefresh()->refresh();
  turn();
  EXPECT_TRUE(later->isCurrentlyLoading());
  gate->complete();
  turn();
  EXPECT_FALSE(later->isCurrentlyLoading());
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
  EXPECT_TRUE(later->pullToRefresh()->isRefreshing());
  advance(10000);
  EXPECT_FALSE(later->pullToRefresh()->isRefreshing());
}

TEST_F(ServerSheetTest, ThePowerButtonShowsOnlyWhenConnectedAndDisconnectsAsTheUserAfterClosing) {
  commitList(rows, rows[15]);
  buildRoot();
  platform::runTask(AppServices::current().unifiedVpnService()->initialize());
  open();
  EXPECT_EQ(findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kPowerButtonName), nullptr);
  EXPECT_EQ(findNamed<Gtk::Widget>(sheet, ServerPickerTile::kActiveBadgeName), nullptr);

  // Paused: the badge, no power button.
  AppServices::current().connectionStateStore().commit(VpnConnectionState::paused, VpnStage::connected, VpnStage::paused);
  turn();
  EXPECT_EQ(sheet->vpnStage(), VpnStage::paused);
  EXPECT_EQ(findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kPowerButtonName), nullptr);
  EXPECT_NE(findNamed<Gtk::Widget>(sheet, ServerPickerTile::kActiveBadgeName), nullptr);

  AppServices::current().connectionStateStore().commit(VpnConnectionState::connected, VpnStage::paused,
                                                       VpnStage::connected);
  turn();
  frames(100);
  auto* power = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kPowerButtonName);
  ASSERT_NE(power, nullptr);
  // The badge sits 8 px under the title line.
  auto* badge = findNamed<Gtk::Widget>(sheet, ServerPickerHeader::kBadgeRowName);
  ASSERT_NE(badge, nullptr);
  auto* header = findNamed<ServerPickerHeader>(sheet, ServerPickerHeader::kName);
  ASSERT_NE(header, nullptr);
  int bx = 0, by = 0, rx = 0, ry = 0;
  badge->translate_coordinates(*header, 0, 0, bx, by);
  header->titleRow()->translate_coordinates(*header, 0, 0, rx, ry);
  EXPECT_EQ(by - (ry + header->titleRow()->get_allocated_height()), ServerSelectionBottomSheet::kBadgeGap);

  auto vpn = AppServices::current().unifiedVpnService();
  ASSERT_NE(vpn, nullptr);
  click(*power);
  EXPECT_FALSE(sheetOpen());
  const std::optional<std::string> origin = vpn->runtimeState().lastDisconnectOrigin;
  EXPECT_EQ(origin.value_or("none"), "user");
  platform::runTask(vpn->dispose());
}

TEST_F(ServerSheetTest, ASwitchIsLoggedAndItsEndClearsTheMaskAfterTheNextFrame) {
  commitList(rows);
  open();
  std::vector<std::string> lines;
  auto logs = AppLogger::appLogStream().listen([&](const std::string& line) { lines.push_back(line); });
  provider->startSwitchingMask("srv-2", "United States");
  AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("srv-1", "srv-2", "United States"));
  turn();
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(true, std::nullopt, std::string("srv-2")));
  EXPECT_TRUE(provider->switchingMaskActive());
  frames(100);
  turn();
  EXPECT_FALSE(provider->switchingMaskActive());
  const auto has = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("UI.BottomSheet: SwitchStarted from="));
  EXPECT_TRUE(has("maskActive=true"));
  EXPECT_TRUE(has("UI.BottomSheet: SwitchCompleted success=true"));
  EXPECT_TRUE(has("maskActive(before)=true"));
  EXPECT_TRUE(has("UI.BottomSheet: SwitchCompleted post-clear maskActive=false"));

  // A closed sheet no longer reacts.
  sheet->close();
  provider->startSwitchingMask("srv-3", "Singapore");
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(true, std::nullopt, std::string("srv-3")));
  frames(100);
  turn();
  EXPECT_TRUE(provider->switchingMaskActive());
}

TEST_F(ServerSheetTest, AFavouriteToggleChangesTheSheetOnlyWhenTheStoreSavedIt) {
  commitList(rows);
  open();
  auto* card = sheet->recommendedCard();
  ASSERT_NE(card, nullptr);
  const std::string id = sheet->recommendedServer()->id;
  tap(*heartOf(card));
  waitFor([&] { return !sheet->favoriteOrder().empty(); });
  EXPECT_EQ(sheet->favoriteOrder(), (Strings{id}));
  ASSERT_NE(overlay->currentSnackBar(), nullptr);
  overlay->clearSnackBars();
  // The tab shows it at once.
  click(*sheet->tabs()->tab(0));
  EXPECT_EQ(sheet->favoriteTileIds(), (Strings{id}));

  // A stored value that is not a list makes the store refuse every toggle:
  // the sheet keeps its favourites and says nothing.
  ASSERT_TRUE(platform::Preferences::instance().setInt(test::accountDataKey(AppCacheService::kFavoritesKey), 7));
  auto* tile = sheet->tileFor(id);
  ASSERT_NE(tile, nullptr);
  tap(*heartOf(tile));
  frames(300);
  EXPECT_EQ(sheet->favoriteOrder(), (Strings{id}));
  EXPECT_EQ(sheet->favoriteTileIds(), (Strings{id}));
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
}

// `count` servers in Germany, de-1 to de-<count>.
VpnServerRows germanServers(int count) {
  VpnServerRows big;
  for (int n = 1; n <= count; ++n) {
    VpnServer s;
    s.id = "de-" + std::to_string(n);
    s.name = "Germany #" + std::to_string(n);
    s.country = "Germany";
    s.countryCode = "DE";
    s.city = "Berlin";
    s.flag = VpnServer::flagEmojiFor("DE");
    s.flagUrl = "";
    s.ipAddress = "10.9." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    s.isActive = true;
    s.loadPercentage = "20";
    big.push_back(std::make_shared<const VpnServer>(std::move(s)));
  }
  return big;
}

// The favourites grid is as tall as its rows whenever its list changes: the
// tiles it no longer needs, kept aside for a later scroll, take no room.
TEST_F(ServerSheetTest, TheFavouritesGridShrinksToItsRowsWhenFavouritesGo) {
  commitList(germanServers(12));
  storeFavorites({"de-2", "de-3", "de-4", "de-5", "de-6", "de-7", "de-8", "de-9"});
  open(false, true);
  auto* grid = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kFavoritesGridName);
  ASSERT_NE(grid, nullptr);
  const auto rowsHigh = [](int rows) {
    return rows * ServerSelectionBottomSheet::kTileHeight + (rows - 1) * ServerSelectionBottomSheet::kFavoritesGap;
  };
  EXPECT_TRUE(waitFor([&] { return grid->get_allocated_height() == rowsHigh(4); })) << grid->get_allocated_height();
  for (const auto& [ids, rows] : std::vector<std::pair<Strings, int>>{{{"de-2", "de-3", "de-4"}, 2}, {{"de-5"}, 1}}) {
    AppServices::current().eventBus().publish(FavoritesUpdatedEvent(ids, "test"));
    EXPECT_TRUE(waitFor([&] { return sheet->favoriteTileIds() == ids; }));
    EXPECT_TRUE(waitFor([&] { return grid->get_allocated_height() == rowsHigh(rows); }))
        << ids.size() << " favourites: " << grid->get_allocated_height();
  }
}

// A country of 400 servers opened by a tap in a round that other work has
// already filled: that round makes the tiles of the grid's first row only,
// and every row in view gets its tiles in the rounds after it.
TEST_F(ServerSheetTest, AnOpeningGridMakesItsFirstRowInTheTapsRoundAndTheRestOfTheViewAfter) {
  commitList(germanServers(400));
  open();
  bool tapped = false;
  Glib::signal_idle().connect_once([this, &tapped] {
    // The round's other work: a slow machine spends this much before the tap.
    const gint64 spent = g_get_monotonic_time() + 4000;
    while (g_get_monotonic_time() < spent) {
    }
    sheet->tapGroup("DE");
    tapped = true;
  });
  ASSERT_TRUE(waitFor([&] { return tapped; }));
  // The grid lists the country's servers after the recommended one (de-1).
  EXPECT_NE(sheet->tileFor("de-2"), nullptr);
  EXPECT_NE(sheet->tileFor("de-3"), nullptr);
  EXPECT_EQ(sheet->tileFor("de-4"), nullptr);
  auto adj = sheet->scroller()->get_vadjustment();
  const int step = ServerSelectionBottomSheet::kTileHeight + ServerSelectionBottomSheet::kGroupTileGap;
  const auto viewHasTiles = [&] {
    auto* grid = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kGroupGridName);
    int gridX = 0, gridY = 0;
    if (!grid || grid->get_allocated_height() <= 1 ||
        !grid->translate_coordinates(*sheet->scroller()->get_child(), 0, 0, gridX, gridY))
      return false;
    const double top = adj->get_value() - gridY;
    const int first = std::max(0, static_cast<int>(std::floor(top / step)));
    const int last = std::min(200, static_cast<int>(std::ceil((top + adj->get_page_size()) / step)));
    if (last <= first) return false;
    for (int index = 2 * first; index < 2 * last; ++index)
      if (!sheet->tileFor("de-" + std::to_string(index + 2))) return false;
    return true;
  };
  EXPECT_TRUE(waitFor(viewHasTiles)) << sheet->builtTiles() << " tiles";
}

// A country of 400 servers opened and scrolled through: the rows that come
// into view have their tiles before the next frame, each lighting the signal
// bars of its own server, and once the loop is free the grid holds tiles only
// for the rows in and near the view.
TEST_F(ServerSheetTest, AScrolledGridHasTilesForTheRowsInViewAtOnceAndOnlyThoseNearItOnceIdle) {
  VpnServerRows big;
  // Loads of every signal level, so that recycled tiles are handed servers
  // of another level than the one they showed.
  for (const auto& row : germanServers(400)) {
    VpnServer s = *row;
    const int n = std::stoi(s.id.substr(3));
    s.loadPercentage = std::to_string((n * 37) % 100);
    big.push_back(std::make_shared<const VpnServer>(std::move(s)));
  }
  const auto levelOf = [&](int index) { return PremiumLayout::signalLevelFromServer(*big.at(index + 1)); };
  const std::function<SignalBars*(Gtk::Widget&)> barsIn = [&](Gtk::Widget& w) -> SignalBars* {
    if (auto* bars = dynamic_cast<SignalBars*>(&w)) return bars;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : c->get_children())
        if (SignalBars* bars = barsIn(*child)) return bars;
    return nullptr;
  };
  commitList(big);
  open();
  sheet->tapGroup("DE");
  frames(300);
  turn();
  auto* grid = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kGroupGridName);
  ASSERT_NE(grid, nullptr);
  auto* list = sheet->scroller()->get_child();
  int gridX = 0, gridY = 0;
  ASSERT_TRUE(grid->translate_coordinates(*list, 0, 0, gridX, gridY));
  auto adj = sheet->scroller()->get_vadjustment();
  const int step = ServerSelectionBottomSheet::kTileHeight + ServerSelectionBottomSheet::kGroupTileGap;
  // The grid lists the country's servers after the recommended one (de-1), two to a row.
  const auto idAt = [](int index) { return "de-" + std::to_string(index + 2); };
  const auto rowsInView = [&] {
    const double top = adj->get_value() - gridY;
    return std::pair{static_cast<int>(std::floor(top / step)),
                     static_cast<int>(std::ceil((top + adj->get_page_size()) / step))};
  };
  auto* tiles = dynamic_cast<PickerTileGrid*>(grid);
  ASSERT_NE(tiles, nullptr);
  const int handedOn = tiles->handedOn();
  std::vector<std::string> earlier;
  for (double to : {gridY + 60.0 * step, gridY + 60.0 * step + 300, gridY + 120.0 * step}) {
    adj->set_value(to);
    const auto [first, last] = rowsInView();
    for (int row = first; row < last; ++row)
      for (int index : {2 * row, 2 * row + 1}) {
        Gtk::Widget* tile = sheet->tileFor(idAt(index));
        ASSERT_NE(tile, nullptr) << idAt(index);
        SignalBars* bars = barsIn(*tile);
        ASSERT_NE(bars, nullptr) << idAt(index);
        EXPECT_EQ(bars->level(), levelOf(index)) << idAt(index);
      }
    frames(100);
    turn();
    // Each tile in view sits at its own row and column, made here or
    // handed on from a row that left.
    for (int row = first; row < last; ++row)
      for (int index : {2 * row, 2 * row + 1}) {
        Gtk::Widget* tile = sheet->tileFor(idAt(index));
        ASSERT_NE(tile, nullptr) << idAt(index);
        int x = 0, y = 0;
        ASSERT_TRUE(tile->translate_coordinates(*grid, 0, 0, x, y)) << idAt(index);
        EXPECT_EQ(y, row * step) << idAt(index);
        EXPECT_EQ(x == 0, index % 2 == 0) << idAt(index) << " at x " << x;
      }
    // In view and two spare rows above and below.
    EXPECT_LE(sheet->builtTiles(), static_cast<std::size_t>(2 * (last - first + 4)));
    if (earlier.empty())
      for (int row = first; row < last; ++row) earlier.push_back(idAt(2 * row));
  }
  // The rows of the first place, far above the view now, have no tiles.
  for (const auto& id : earlier) EXPECT_EQ(sheet->tileFor(id), nullptr) << id;
  // Tiles handed on, moved and made were laid out inside the grid, never
  // by a layout of the whole window.
  EXPECT_EQ(tiles->handedOn(), handedOn);
  EXPECT_GT(tiles->settledInside(), 0);
}

TEST_F(ServerSheetTest, ListUpdatesReachTheOpenSheetAndEmptyListsAreIgnored) {
  commitList({});
  // The list fetch of the sheet's own hydration fails.
  service.on("GET", "/api/v1/vpn/servers", {500, {}, "{}"});
  open();
  waitFor([&] { return !sheet->_isLoadingServersNow(); });
  turn();
  // Nothing listed and nothing loading: the empty body with its retry button.
  auto* empty = findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kEmptyName);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->get_visible());
  // The open started one load of the list for the empty store.
  EXPECT_EQ(manager->loadTimes.size(), 1u);

  AppServices::current().eventBus().publish(ActionStartedEvent("load_servers"));
  turn();
  EXPECT_TRUE(findNamed<Gtk::Widget>(sheet, ServerSelectionBottomSheet::kLoadingName)->get_visible());
  AppServices::current().eventBus().publish(ActionCompletedEvent("load_servers", true, std::nullopt, {}));
  turn();
  EXPECT_TRUE(empty->get_visible());

  sheet->update([&] {
    ServerSelectionBottomSheetInputs in;
    in.servers = rows;
    in.lockService = &locks();
    in.screenState = provider.get();
    return in;
  }());
  turn();
  EXPECT_EQ(sheet->currentServerList().size(), rows.size());
  // A new construction with the same list, loading flag and stage changes nothing.
  const std::size_t builds = sheet->listBuilds();
  ServerSelectionBottomSheetInputs same;
  same.servers = rows;
  same.lockService = &locks();
  same.screenState = provider.get();
  sheet->update(same);
  EXPECT_EQ(sheet->listBuilds(), builds);
}

}  // namespace
}  // namespace nelvo::uitest

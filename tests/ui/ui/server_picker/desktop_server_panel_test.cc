// The desktop edge panel driven as a user drives it: the pointer resting on
// the window's right edge, clicks, typing and a long-press drag through the
// X server, over the real catalogue, favourites store and state provider.
#include "app_services.h"
#include "ui/server_picker/desktop_server_panel.h"

#include <gtest/gtest.h>

#include "tests/fakes/app_test_env.h"

#include <optional>

#include "core/services/foundation/unified_lock_service.h"
#include "platform/io/preferences.h"
#include "platform/ui/reorderable_list.h"
#include "tests/fakes/held_lock.h"
#include "tests/ui/ui/server_picker/server_panel_fixture.h"
#include "ui/components/flag_widget.h"
#include "ui/server_picker/picker_frosted_layers.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

namespace nelvo::uitest {
namespace {

using Strings = std::vector<std::string>;

std::string labelText(Gtk::Widget* root, const std::string& name) {
  auto* box = findNamed<Gtk::Widget>(root, name);
  if (!box) return {};
  if (auto* label = dynamic_cast<Gtk::Label*>(box)) return label->get_text();
  auto* container = dynamic_cast<Gtk::Container*>(box);
  for (auto* child : container ? container->get_children() : std::vector<Gtk::Widget*>{})
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) return label->get_text();
  return {};
}

// The open panel is frosted glass: a home view of sharp black and white
// stripes shows through it only as an even blur, beside it still sharp.
TEST_F(ServerPanelTest, TheHomeViewShowsOnlyBlurredThroughTheOpenPanel) {
  store().commit({VpnServerRows{}, nullptr, false});  // an empty list leaves the panel's surface bare
  makeHome = [] {
    auto* stripes = Gtk::manage(new Gtk::DrawingArea());
    stripes->signal_draw().connect([stripes](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->set_source_rgb(1, 1, 1);
      cr->paint();
      cr->set_source_rgb(0, 0, 0);
      for (int x = 0; x < stripes->get_allocated_width(); x += 2) cr->rectangle(x, 0, 1, stripes->get_allocated_height());
      cr->fill();
      return true;
    });
    return stripes;
  };
  start();
  openByHeader();
  const int w = panel->get_allocated_width(), h = panel->get_allocated_height();
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(image);
  gtk_widget_draw(GTK_WIDGET(panel->gobj()), cr->cobj());
  image->flush();
  // The spread of the green channel along a row of pixels.
  const int y = h * 3 / 4;
  const auto spread = [&](int from, int to) {
    int low = 255, high = 0;
    for (int x = from; x < to; ++x) {
      const int green = image->get_data()[y * image->get_stride() + x * 4 + 1];
      low = std::min(low, green);
      high = std::max(high, green);
    }
    return high - low;
  };
  const int panelLeft = w - DesktopServerPanel::kPanelWidth;
  EXPECT_GT(spread(10, panelLeft - 40), 200) << "the stripes beside the panel";
  EXPECT_LT(spread(panelLeft + 20, w - 20), 6) << "the stripes under the panel";
}

TEST_F(ServerPanelTest, OpensOnlyAfterTheStartupHoldAndARestOnTheEdge) {
  start();
  EXPECT_EQ(panel->edgeStrip().get_allocated_width(), DesktopServerPanel::kStripWidth);
  EXPECT_EQ(panel->edgeStrip().get_allocated_height(), kHeight);

  // Entering during the start-up hold does not open it, even after the hold.
  pointerOnStrip();
  advance(1300);
  EXPECT_FALSE(panel->startupHold());
  EXPECT_FALSE(panel->isOpen());

  // Leaving and entering again does; 150 ms of rest is not enough, 200 ms is.
  pointerOnHome();
  pointerOnStrip();
  advance(150);
  EXPECT_FALSE(panel->isOpen());
  advance(50);
  ASSERT_TRUE(panel->isOpen());
  waitSlid();
  EXPECT_EQ(panel->panel().get_allocated_width(), DesktopServerPanel::kPanelWidth);
  EXPECT_DOUBLE_EQ(panel->slideOffset(), 0.0);

  // Leaving the panel for less than 500 ms keeps it open.
  pointerOnPanel();
  advance(1000);
  pointerOnHome();
  advance(400);
  pointerOnPanel();
  advance(600);
  EXPECT_TRUE(panel->isOpen());

  pointerOnHome();
  advance(499);
  frames(100);
  EXPECT_DOUBLE_EQ(panel->slideOffset(), 0.0);
  advance(1);
  frames(400);
  EXPECT_FALSE(panel->isOpen());
  EXPECT_FALSE(panel->panel().get_visible());
}

TEST_F(ServerPanelTest, ALockedListNeverOpensOnHoverAndDisablesTheRowsOfAnOpenPanel) {
  start();
  advance(1300);
  {
    test::HeldLock lock(env.services().locks(), "connect_vpn");
    turn();
    ASSERT_TRUE(provider->serverListDisabled());
    pointerOnStrip();
    advance(300);
    EXPECT_FALSE(panel->isOpen());
    pointerOnHome();
  }
  turn();
  ASSERT_FALSE(provider->serverListDisabled());
  openByHeader();
  panel->tapGroup("FI");
  frames(300);
  ASSERT_NE(countryRow("srv-1"), nullptr);
  EXPECT_TRUE(countryRow("srv-1")->fields().enabled);

  test::HeldLock lock(env.services().locks(), "connect_vpn");
  turn();
  EXPECT_TRUE(panel->isOpen());
  for (const char* id : {"srv-1", "srv-9", "srv-25"}) {
    SCOPED_TRACE(id);
    ASSERT_NE(countryRow(id), nullptr);
    EXPECT_FALSE(countryRow(id)->fields().enabled);
    EXPECT_FALSE(countryRow(id)->enabled());
  }
}

TEST_F(ServerPanelTest, SearchOpensTheOnlyCountryLeftAndClearSearchEmptiesFieldAndQuery) {
  start();
  openByHeader();
  auto* toggle = findNamed(&panel->panel(), DesktopServerPanel::kSearchToggleName);
  ASSERT_NE(toggle, nullptr);
  clickThroughServer(*toggle, *window);
  frames(300);
  ASSERT_NE(panel->searchField(), nullptr);
  EXPECT_TRUE(panel->searchField()->entry().has_focus());

  typeInto(panel->searchField()->entry(), *window, "GER");
  turn();
  EXPECT_EQ(panel->query(), "GER");
  EXPECT_EQ(panel->shownExpandedKey(), std::optional<std::string>("DE"));
  frames(300);
  EXPECT_EQ(panel->builtRows("DE"), 3u);
  EXPECT_EQ(panel->countryItem("FI"), nullptr);
  // The header count ignores the search: 29 of the 30 servers are active.
  EXPECT_EQ(labelText(&panel->panel(), ServerPickerTile::kCountBadgeName), "29 servers");

  // While the search stands, its header does not close the country.
  auto* header = findNamed(panel->countryItem("DE"), CountryGroupHeader::kName);
  ASSERT_NE(header, nullptr);
  clickThroughServer(*header, *window);
  EXPECT_EQ(panel->shownExpandedKey(), std::optional<std::string>("DE"));

  panel->searchField()->entry().set_text("zzz");
  turn();
  auto* clear = findNamed(&panel->panel(), DesktopServerPanel::kClearSearchName);
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(findNamed(&panel->panel(), DesktopServerPanel::kNoMatchName)->get_visible());
  frames(100);
  clickThroughServer(*clear, *window);
  EXPECT_EQ(panel->searchField()->entry().get_text(), "");
  EXPECT_EQ(panel->query(), "");
  EXPECT_FALSE(findNamed(&panel->panel(), DesktopServerPanel::kNoMatchName)->get_visible());
  EXPECT_NE(panel->countryItem("FI"), nullptr);
}

// Where each country of `keys` sits in the list: its top and height, or
// nothing when the panel does not list it.
std::vector<std::optional<std::pair<int, int>>> placesOf(DesktopServerPanel& panel, const Strings& keys) {
  std::vector<std::optional<std::pair<int, int>>> out;
  for (const auto& key : keys) {
    Gtk::Widget* item = panel.countryItem(key);
    int x = 0, y = 0;
    if (item && item->translate_coordinates(*panel.scroller().get_child(), 0, 0, x, y))
      out.emplace_back(std::pair(y, item->get_allocated_height()));
    else
      out.emplace_back(std::nullopt);
  }
  return out;
}

// From the keyboard, with real key presses: the opened search box takes
// the typing, Down moves on into the rows it left, and Enter picks the
// focused row.
TEST_F(ServerPanelTest, DownLeavesTheSearchForItsRowsAndEnterPicksTheFocusedRow) {
  start();
  openByHeader();
  auto* toggle = findNamed(&panel->panel(), DesktopServerPanel::kSearchToggleName);
  ASSERT_NE(toggle, nullptr);
  clickThroughServer(*toggle, *window);
  frames(300);
  ASSERT_NE(panel->searchField(), nullptr);
  ASSERT_TRUE(panel->searchField()->entry().has_focus());
  typeText(*window, "GER");
  turn();
  frames(300);
  ASSERT_EQ(panel->shownExpandedKey(), std::optional<std::string>("DE"));
  auto focusedRow = [&]() -> ServerPickerListRow* {
    for (Gtk::Widget* w = window->get_focus(); w; w = w->get_parent())
      if (auto* row = dynamic_cast<ServerPickerListRow*>(w)) return row;
    return nullptr;
  };
  for (int i = 0; i < 6 && !focusedRow(); ++i) {
    pressKey(*window, GDK_KEY_Down);
    turn();
  }
  ASSERT_NE(focusedRow(), nullptr) << "the focus is on "
                                   << (window->get_focus() ? window->get_focus()->get_name() : "nothing");
  pressKey(*window, GDK_KEY_Return);
  turn();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked.front().rfind("srv-", 0), 0u);
}

TEST_F(ServerPanelTest, ASearchLaysOutOnlyTheCountriesItLeavesAndClearingPutsEveryOneBackInOrder) {
  start();
  openByHeader();
  frames(300);
  const ServerSearchIndex index(store().servers());
  Strings all;
  for (const auto& group : index.group(index.filter(""))) all.push_back(group.key);
  // A query that leaves countries apart from each other in the full list.
  const std::string query = "in";
  Strings left;
  for (const auto& group : index.group(index.filter(query))) left.push_back(group.key);
  ASSERT_GE(left.size(), 2u);
  ASSERT_LT(left.size(), all.size());
  ASSERT_NE(std::find(all.begin(), all.end(), left[1]) - std::find(all.begin(), all.end(), left[0]), 1);

  const auto full = placesOf(*panel, all);
  for (std::size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(full[i].has_value()) << all[i];
  const int gap = full[1]->first - (full[0]->first + full[0]->second);
  std::vector<Gtk::Widget*> widgets;
  for (const auto& key : all) widgets.push_back(panel->countryItem(key));

  panel->setQuery(query);
  frames(300);
  const auto searched = placesOf(*panel, left);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_TRUE(searched[i].has_value()) << left[i];
    // Next to each other: the countries left out keep no room between them.
    if (i > 0) { EXPECT_EQ(searched[i]->first, searched[i - 1]->first + searched[i - 1]->second + gap) << left[i]; }
  }
  EXPECT_EQ(searched[0]->first, full[0]->first);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool kept = std::find(left.begin(), left.end(), all[i]) != left.end();
    EXPECT_EQ(panel->countryItem(all[i]) != nullptr, kept) << all[i];
    if (!kept) { EXPECT_FALSE(widgets[i]->get_mapped()) << all[i]; }
  }

  panel->clearSearch();
  frames(300);
  // Every country back in its place, the same widgets, those in view drawn.
  EXPECT_EQ(placesOf(*panel, all), full);
  const int view = panel->scroller().get_allocated_height();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(panel->countryItem(all[i]), widgets[i]) << all[i];
    if (full[i]->first + full[i]->second < view) { EXPECT_TRUE(widgets[i]->get_mapped()) << all[i]; }
  }
}

// Opening the last country while the opening panel still builds the list:
// its rows must span the section like those of a country opened later.
class PanelOpenedWhileBuilt : public ServerPanelTest {
 protected:
  void TearDown() override {
    DesktopServerPanel::setCountriesPerFrame(0);
    ServerPanelTest::TearDown();
  }

  void openTheLastCountryWhileTheListIsBuilt() {
    start();
    const ServerSearchIndex index(store().servers());
    const auto groups = index.group(index.filter(""));
    ASSERT_GE(groups.size(), 6u);
    const auto& last = groups.back();
    ASSERT_GT(last.servers.size(), 1u);
    AppServices::current().eventBus().publish(ServerSelectionRequestEvent("main_screen_header"));
    ASSERT_TRUE(waitFor([this] { return panel->isOpen(); }));
    ASSERT_EQ(panel->countryItem(last.key), nullptr) << "the list was complete before the tap";
    panel->tapGroup(last.key);
    waitSlid();
    // However slow the machine: every row of the country built and on screen.
    ASSERT_TRUE(waitFor([&] {
      if (panel->builtRows(last.key) != last.servers.size()) return false;
      for (const auto& server : last.servers) {
        auto* row = countryRow(server->id);
        if (!row || !row->get_mapped()) return false;
      }
      return true;
    }));
    frames(50);

    ASSERT_EQ(panel->builtRows(last.key), last.servers.size());
    for (const auto& server : last.servers) {
      SCOPED_TRACE(server->id);
      auto* row = countryRow(server->id);
      ASSERT_NE(row, nullptr);
      ASSERT_TRUE(row->get_mapped());
      const int sectionWidth = row->get_parent()->get_allocated_width();
      EXPECT_GT(sectionWidth, DesktopServerPanel::kPanelWidth / 2);
      EXPECT_EQ(row->get_allocated_width(), sectionWidth);
      auto* place = findNamed<Gtk::Label>(row, ServerPickerListRow::kPlaceName);
      ASSERT_NE(place, nullptr);
      EXPECT_FALSE(place->get_layout()->is_ellipsized()) << place->get_text();
    }
  }
};

TEST_F(PanelOpenedWhileBuilt, RowsSpanTheSectionAtTheUsualPace) { openTheLastCountryWhileTheListIsBuilt(); }

// A slow machine: one country per frame.
TEST_F(PanelOpenedWhileBuilt, RowsSpanTheSectionWithOneCountryPerFrame) {
  DesktopServerPanel::setCountriesPerFrame(1);
  openTheLastCountryWhileTheListIsBuilt();
}

TEST_F(ServerPanelTest, AHeartStoresTheFavouriteAnnouncesItAndWorksOnADisabledRow) {
  Strings announced;
  auto sub = AppServices::current().eventBus().subscribeToType<FavoritesUpdatedEvent>(
      [&](const FavoritesUpdatedEvent& e) { announced = e.favoriteServerIds; });
  start();
  openByHeader();
  panel->tapGroup("FI");
  frames(400);
  auto* row = countryRow("srv-1");
  ASSERT_NE(row, nullptr);
  // A real click that leaves the virtual clock alone: the 800 ms notice must
  // still be up when it is looked for.
  int hx = 0, hy = 0;
  row->heart()->translate_coordinates(*window, row->heart()->get_allocated_width() / 2,
                                      row->heart()->get_allocated_height() / 2, hx, hy);
  nelvo::uitest::realPointerTo(*window, hx, hy, false);
  nelvo::uitest::realButton(1, true, false);
  nelvo::uitest::realButton(1, false, false);
  waitFor([&] { return announced == Strings{"srv-1"}; });
  ASSERT_EQ(announced, Strings{"srv-1"});
  EXPECT_EQ(storedFavorites(), Strings{"srv-1"});
  EXPECT_TRUE(waitFor([&] { return panel->favoriteOrder() == Strings{"srv-1"}; }));
  ASSERT_TRUE(overlay->currentSnackBar());
  EXPECT_TRUE(picked.empty());

  // srv-17 is inactive: its row is disabled, its heart is not.
  auto* inactive = countryRow("srv-17");
  ASSERT_NE(inactive, nullptr);
  EXPECT_FALSE(inactive->fields().enabled);
  frames(200);
  clickThroughServer(*inactive->heart(), *window);
  ASSERT_TRUE(waitFor([&] { return announced == Strings{"srv-1", "srv-17"}; }));
  EXPECT_TRUE(waitFor([&] { return panel->favoriteOrder() == Strings{"srv-1", "srv-17"}; }));
  // A favourite shows in its section and under its country.
  EXPECT_EQ(panel->rowsFor("srv-17").size(), 2u);
  EXPECT_TRUE(panel->rowsFor("srv-17").front()->heart()->favorite());
  EXPECT_TRUE(picked.empty());
}

TEST_F(ServerPanelTest, AToggleTheStoreRefusesChangesNothingAndShowsNoNotice) {
  start({"srv-2"});
  openByHeader();
  panel->tapGroup("FI");
  frames(400);
  // A stored value that is not a list makes the store refuse every toggle.
  ASSERT_TRUE(platform::Preferences::instance().setInt(test::accountDataKey(AppCacheService::kFavoritesKey), 7));
  auto* row = countryRow("srv-1");
  ASSERT_NE(row, nullptr);
  clickThroughServer(*row->heart(), *window);
  frames(300);
  EXPECT_EQ(panel->favoriteOrder(), Strings{"srv-2"});
  EXPECT_FALSE(row->heart()->favorite());
  EXPECT_FALSE(overlay->currentSnackBar());
}

TEST_F(ServerPanelTest, AnAnnouncedListReplacesTheFavouritesWithoutRepeats) {
  start({"srv-1"});
  openByHeader();
  AppServices::current().eventBus().publish(FavoritesUpdatedEvent({"srv-3", "srv-2", "srv-3", "srv-404"}, "test"));
  turn();
  EXPECT_EQ(panel->favoriteOrder(), (Strings{"srv-3", "srv-2", "srv-404"}));
  // srv-404 is not in the list: kept, not shown.
  ASSERT_EQ(panel->favoritesList()->rowCount(), 2);
  EXPECT_EQ(dynamic_cast<HapticReorderableDelayedDragStartListener*>(panel->favoritesList()->rowAt(0))->key(),
            "fav_srv-3");
}

TEST_F(ServerPanelTest, DraggingTheFirstOfThreeFavouritesBelowTheThirdStoresItLast) {
  start({"srv-1", "srv-2", "srv-3"});
  openByHeader();
  auto* list = panel->favoritesList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rowCount(), 3);
  auto* first = dynamic_cast<HapticReorderableDelayedDragStartListener*>(list->rowAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->key(), "fav_srv-1");
  int x = 0, y = 0, lastY = 0, dummy = 0;
  first->translate_coordinates(*window, 60, first->get_allocated_height() / 2, x, y);
  list->rowAt(2)->translate_coordinates(*window, 60, list->rowAt(2)->get_allocated_height() - 3, dummy, lastY);

  pointerAt(x, y);
  button(true);
  // The long press counts from the press being handled, which a loaded
  // machine may deliver after the button call returns.
  ASSERT_TRUE(waitFor([&] { return first->pointerDown(); }));
  advance(520);
  ASSERT_TRUE(list->isDragging());
  for (int step = 1; step <= 8; ++step) pointerAt(x, y + (lastY - y) * step / 8);
  button(false);
  ASSERT_TRUE(waitFor([&] { return storedFavorites() == Strings{"srv-2", "srv-3", "srv-1"}; }));
  EXPECT_EQ(panel->favoriteOrder(), (Strings{"srv-2", "srv-3", "srv-1"}));
  EXPECT_TRUE(picked.empty());
  frames(100);
  EXPECT_EQ(dynamic_cast<HapticReorderableDelayedDragStartListener*>(list->rowAt(2))->key(), "fav_srv-1");
}

TEST_F(ServerPanelTest, ReorderKeepsHiddenFavouritesInPlaceAndIgnoresIndicesOutOfRange) {
  // srv-99 is not in the list: kept, never shown.
  start({"srv-1", "srv-8", "srv-9", "srv-16", "srv-99"});
  openByHeader();
  ASSERT_EQ(panel->favoritesList()->rowCount(), 4);

  struct Case {
    const char* name;
    std::string query;
    int from, to;
    Strings stored;
  } cases[] = {
      {"last shown to the top", "", 3, 0, {"srv-16", "srv-1", "srv-8", "srv-9", "srv-99"}},
      {"top to the end goes after the last shown", "", 0, 4, {"srv-1", "srv-8", "srv-9", "srv-16", "srv-99"}},
      {"under a search", "germany", 1, 0, {"srv-1", "srv-16", "srv-8", "srv-9", "srv-99"}},
      {"old index out of range", "", 4, 0, {"srv-1", "srv-16", "srv-8", "srv-9", "srv-99"}},
      {"negative index", "", -1, 0, {"srv-1", "srv-16", "srv-8", "srv-9", "srv-99"}},
      {"new index out of range", "", 0, 6, {"srv-1", "srv-16", "srv-8", "srv-9", "srv-99"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel->setQuery(c.query);
    frames(50);
    panel->_onFavoriteReorder(c.from, c.to);
    EXPECT_EQ(panel->favoriteOrder(), c.stored);
    EXPECT_TRUE(waitFor([&] { return storedFavorites() == c.stored; }));
    frames(50);
  }
}

// Rows a closed panel made ahead for one server show whichever server a
// country hands them: its own flag and place, in every country in turn.
TEST_F(ServerPanelTest, RowsMadeAheadShowTheServersOfEachCountryOpened) {
  start();
  ASSERT_TRUE(waitFor([this] { return panel->readyRowCount() > 0 && !panel->isOpen(); }));
  frames(400);
  const std::size_t ready = panel->readyRowCount();
  openByHeader();
  const ServerSearchIndex index(store().servers());
  std::size_t checked = 0;
  for (const auto& group : index.group(index.filter(""))) {
    if (group.servers.size() < 2) continue;
    SCOPED_TRACE(group.key);
    panel->tapGroup(group.key);
    ASSERT_TRUE(waitFor([&] { return panel->builtRows(group.key) == group.servers.size(); }));
    for (const auto& server : group.servers) {
      SCOPED_TRACE(server->id);
      auto* row = countryRow(server->id);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(labelText(row, FlagWidget::kEmojiName), server->flag);
      EXPECT_EQ(labelText(row, ServerPickerListRow::kPlaceName), server->country);
      ++checked;
    }
  }
  EXPECT_GT(checked, ready);
  // The first country opened took the rows made ahead.
  EXPECT_LT(panel->readyRowCount(), ready);
}

// A long country keeps rows only in and near the view: a scroll hands the
// rows leaving it to the servers coming in, and each must land at its
// server's place in the country and stand for that server, wherever the list
// stops (within a row, a few rows on, a page on, at the end, back on top).
TEST_F(ServerPanelTest, ScrolledRowsOfALongCountryEachShowTheServerAtTheirPlace) {
  VpnServerRows many;
  for (int n = 1000; n < 1120; ++n) {
    VpnServer s;
    s.id = "long-" + std::to_string(n);
    s.name = "Finland #" + std::to_string(n);
    s.country = "Finland";
    s.countryCode = "FI";
    s.city = "City " + std::to_string(n);
    s.flag = VpnServer::flagEmojiFor(s.countryCode);
    s.isActive = true;
    many.push_back(std::make_shared<const VpnServer>(std::move(s)));
  }
  store().commit({many, nullptr, false});
  start();
  openByHeader();
  const ServerSearchIndex index(store().servers());
  const auto groups = index.group(index.filter(""));
  ASSERT_EQ(groups.size(), 1u);
  const std::string key = groups.front().key;
  const VpnServerRows& servers = groups.front().servers;
  const int count = static_cast<int>(servers.size());
  panel->tapGroup(key);
  ASSERT_TRUE(waitFor([&] { return panel->builtRows(key) > 0; }));
  frames(300);

  Gtk::Widget& view = *panel->scroller().get_child();
  auto adj = panel->scroller().get_vadjustment();
  // The servers whose places lie in the view, as [first, last), and the
  // body's row pitch; empty while the body has no place yet.
  auto inView = [&](int& first, int& last, int& pitch) {
    auto* anyRow = countryRow(servers.front()->id);
    for (int i = 0; !anyRow && i < count; ++i) anyRow = countryRow(servers[i]->id);
    Gtk::Widget* body = anyRow ? anyRow->get_parent() : nullptr;
    int x = 0, top = 0;
    if (!body || body->get_allocated_height() < count || !body->translate_coordinates(view, 0, 0, x, top)) return false;
    pitch = body->get_allocated_height() / count;
    first = std::clamp(-top / pitch, 0, count);
    last = std::clamp((view.get_allocated_height() - top + pitch - 1) / pitch, 0, count);
    return first < last;
  };
  auto viewFilled = [&] {
    int first = 0, last = 0, pitch = 0;
    if (!inView(first, last, pitch)) return false;
    for (int i = first; i < last; ++i) {
      auto* row = countryRow(servers[i]->id);
      if (!row || !row->get_mapped()) return false;
    }
    return true;
  };
  for (double to : {20.0, 170.0, 900.0, 1e9, 0.0}) {
    SCOPED_TRACE(to);
    adj->set_value(std::min(to, adj->get_upper() - adj->get_page_size()));
    frames(100);
    ASSERT_TRUE(waitFor(viewFilled)) << "the rows in view were never all there";
    int first = 0, last = 0, pitch = 0;
    ASSERT_TRUE(inView(first, last, pitch));
    for (int i = first; i < last; ++i) {
      SCOPED_TRACE(servers[i]->id);
      auto* row = countryRow(servers[i]->id);
      ASSERT_NE(row, nullptr);
      int x = 0, y = 0;
      ASSERT_TRUE(row->translate_coordinates(*row->get_parent(), 0, 0, x, y));
      EXPECT_EQ(y, i * pitch);
      // The row stands for that server: a tap on it picks it.
      ASSERT_TRUE(row->fields().onTap);
      picked.clear();
      row->fields().onTap();
      EXPECT_EQ(picked, Strings{servers[i]->id});
    }
  }
}

TEST_F(ServerPanelTest, ARowClickHandsItsServerToTheSelectionCallback) {
  start();
  openByHeader();
  panel->tapGroup("FR");
  frames(400);
  auto* row = countryRow("srv-12");
  ASSERT_NE(row, nullptr);
  clickThroughServer(*row, *window);
  EXPECT_EQ(picked, Strings{"srv-12"});
}

TEST_F(ServerPanelTest, ANewServerListIsSearchedAndGroupedAfreshUnderTheSameSearch) {
  start();
  openByHeader();
  panel->setQuery("fin");
  frames(300);
  ASSERT_NE(panel->countryItem("FI"), nullptr);
  ASSERT_EQ(panel->builtRows("FI"), 4u);

  // The list loses two of Finland's servers; the search and the tap that
  // follow show the new list, not the one searched before.
  VpnServerRows fewer;
  for (const auto& row : store().servers())
    if (row->id != "srv-1" && row->id != "srv-9") fewer.push_back(row);
  store().commit({fewer, nullptr, false});
  pushInputs();
  frames(300);
  EXPECT_EQ(panel->builtRows("FI"), 2u);
  EXPECT_TRUE(panel->rowsFor("srv-9").empty());
  panel->tapGroup("FI");
  frames(300);
  EXPECT_EQ(panel->builtRows("FI"), 2u);
  panel->clearSearch();
  frames(300);
  EXPECT_NE(panel->countryItem("DE"), nullptr);
  EXPECT_TRUE(panel->rowsFor("srv-1").empty());
}

TEST_F(ServerPanelTest, BadgeFollowsTheSessionAndTheSelectedSectionIsOutlinedGreen) {
  selected = store().serverById("srv-16");
  ASSERT_TRUE(selected);
  start();
  openByHeader();
  struct Case {
    VpnStage state;
    bool badge;
  } cases[] = {{VpnStage::disconnected, false},
               {VpnStage::connecting, false},
               {VpnStage::connected, true},
               {VpnStage::paused, true},
               {VpnStage::error, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.state));
    vpnState = c.state;
    pushInputs();
    const std::string badge = labelText(&panel->panel(), ServerPickerTile::kActiveBadgeName);
    EXPECT_EQ(badge, c.badge ? "Active · Germany" : "");
    EXPECT_TRUE(panel->sectionHoldsSelected("DE"));
    EXPECT_FALSE(panel->sectionHoldsSelected("FI"));
  }
  // Opened or not, the section stays outlined; its row reads connected.
  vpnState = VpnStage::connected;
  pushInputs();
  panel->tapGroup("DE");
  frames(300);
  EXPECT_TRUE(panel->sectionHoldsSelected("DE"));
  ASSERT_NE(countryRow("srv-16"), nullptr);
  EXPECT_EQ(countryRow("srv-16")->fields().display.kind, ServerPickerListStatusKind::connected);
  EXPECT_TRUE(countryRow("srv-16")->fields().display.highlighted);
}

// While the panel slides or fades it is painted from a picture of it: the
// picture shows it as drawn live, to the pixel, at any opacity; a country
// opened meanwhile (rows drawn in the list's own window) is drawn into the
// picture, not into a new one; and a real slide takes at most one picture.
TEST_F(ServerPanelTest, ASlidingPanelIsPaintedFromOnePictureThatShowsItAsDrawnLive) {
  start();
  openByHeader();
  PickerFrostedLayers* layers = nullptr;
  for (auto* child : panel->get_children())
    if (auto* found = dynamic_cast<PickerFrostedLayers*>(child)) layers = found;
  ASSERT_NE(layers, nullptr);
  const auto drawn = [this] {
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, panel->get_allocated_width(),
                                             panel->get_allocated_height());
    auto cr = Cairo::Context::create(image);
    // A busy machine may not have laid out what changed yet: lay it out
    // now, as the frame that paints it would.
    window->check_resize();
    gtk_widget_draw(GTK_WIDGET(panel->gobj()), cr->cobj());
    image->flush();
    return image;
  };
  const auto differing = [](const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
    if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return -1;
    int count = 0;
    for (int y = 0; y < a->get_height(); ++y)
      for (int x = 0; x < a->get_width() * 4; ++x)
        if (a->get_data()[y * a->get_stride() + x] != b->get_data()[y * b->get_stride() + x]) ++count;
    return count;
  };

  for (const double opacity : {1.0, 0.55, 0.2}) {
    SCOPED_TRACE("opacity " + std::to_string(opacity));
    layers->setPanelMoving(true);
    drawn();
    const int pictures = layers->panelPictures(), repairs = layers->panelRepairs();
    // A fade's frame changes only the opacity: the picture is painted as it is.
    layers->setPanelOpacity(opacity);
    const auto pictured = drawn();
    EXPECT_EQ(layers->panelPictures(), pictures);
    EXPECT_EQ(layers->panelRepairs(), repairs) << "the opacity drew the picture again";
    layers->setPanelMoving(false);
    EXPECT_EQ(differing(pictured, drawn()), 0) << "the picture differs from the panel drawn live";
  }
  layers->setPanelOpacity(1.0);

  // A country opens while the panel is painted from its picture.
  layers->setPanelMoving(true);
  drawn();
  const int pictures = layers->panelPictures(), repairs = layers->panelRepairs();
  panel->tapGroup("FR");
  frames(400);
  ASSERT_NE(countryRow("srv-12"), nullptr);
  const auto pictured = drawn();
  EXPECT_EQ(layers->panelPictures(), pictures) << "a change inside the panel took a picture of all of it";
  EXPECT_GT(layers->panelRepairs(), repairs) << "the opened country was never drawn into the picture";
  layers->setPanelMoving(false);
  EXPECT_EQ(differing(pictured, drawn()), 0) << "the picture misses the opened country";

  // Closing and opening again: one picture each, the panel live once in place.
  const int before = layers->panelPictures();
  pointerOnPanel();
  pointerOnHome();
  advance(DesktopServerPanel::kHideDelay.count());
  ASSERT_TRUE(waitFor([this] { return !panel->isOpen(); }));
  openByHeader();
  EXPECT_LE(layers->panelPictures() - before, 2);
  const int settled = layers->panelPictures();
  drawn();
  EXPECT_EQ(layers->panelPictures(), settled) << "the panel at rest is still painted from a picture";
}


// A frame that repaints part of the open panel blurs the home view under it
// again there only: what it paints there is what a whole redraw paints,
// wherever in the panel the part lies and after the home view changed.
TEST_F(ServerPanelTest, APartOfTheOpenPanelRepaintedAloneShowsTheBackdropAsAWholeRedrawDoes) {
  int phase = 0;
  makeHome = [&phase]() -> Gtk::Widget* {
    // Stripes and a gradient, so that the blur has something to blend.
    auto* home = Gtk::manage(new Gtk::DrawingArea());
    home->signal_draw().connect([home, &phase](const Cairo::RefPtr<Cairo::Context>& cr) {
      const int w = home->get_allocated_width(), h = home->get_allocated_height();
      for (int x = 0; x < w; x += 14) {
        cr->rectangle(x, 0, 7, h);
        cr->set_source_rgb((x * 7 + phase * 90) % 256 / 255.0, phase ? 0.2 : 0.7, (x % 50) / 50.0);
        cr->fill();
      }
      auto gradient = Cairo::LinearGradient::create(0, 0, 0, h);
      gradient->add_color_stop_rgba(0, 1, 1, 1, 0.4);
      gradient->add_color_stop_rgba(1, 0, 0, phase, 0.6);
      cr->set_source(gradient);
      cr->paint();
      return true;
    });
    return home;
  };
  start();
  openByHeader();
  int panelX = 0, panelY = 0;
  ASSERT_TRUE(panel->panel().translate_coordinates(*panel, 0, 0, panelX, panelY));
  const int panelW = panel->panel().get_allocated_width(), panelH = panel->panel().get_allocated_height();
  const auto draw = [this](const Cairo::RefPtr<Cairo::ImageSurface>& image, std::optional<Gdk::Rectangle> part) {
    auto cr = Cairo::Context::create(image);
    if (part) {
      // As a frame does: the part starts out blank, the rest keeps what it shows.
      cr->rectangle(part->get_x(), part->get_y(), part->get_width(), part->get_height());
      cr->clip();
      cr->save();
      cr->set_operator(Cairo::OPERATOR_CLEAR);
      cr->paint();
      cr->restore();
    }
    window->check_resize();
    gtk_widget_draw(GTK_WIDGET(panel->gobj()), cr->cobj());
    image->flush();
  };
  const auto image = [this] {
    return Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, panel->get_allocated_width(), panel->get_allocated_height());
  };
  // Pixels of `part` that differ between two pictures.
  const auto differing = [](const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b,
                            const Gdk::Rectangle& part) {
    int count = 0;
    for (int y = part.get_y(); y < part.get_y() + part.get_height(); ++y)
      for (int x = part.get_x() * 4; x < (part.get_x() + part.get_width()) * 4; ++x)
        if (a->get_data()[y * a->get_stride() + x] != b->get_data()[y * b->get_stride() + x]) ++count;
    return count;
  };
  const struct {
    const char* where;
    int x, y, w, h;
  } parts[] = {
      {"the middle", panelW / 2 - 20, panelH / 2 - 15, 40, 30},
      {"the top left corner", 0, 0, 23, 17},
      {"the bottom right corner", panelW - 31, panelH - 9, 31, 9},
      {"a thin column at the left edge", 0, 100, 3, 200},
      {"a row across the panel", 0, 300, panelW, 11},
  };
  for (const auto& part : parts) {
    SCOPED_TRACE(part.where);
    const Gdk::Rectangle rect(panelX + part.x, panelY + part.y, part.w, part.h);
    auto partly = image();
    draw(partly, std::nullopt);
    // The home view under the panel changes; a frame repaints the part.
    phase = 1 - phase;
    draw(partly, rect);
    auto whole = image();
    draw(whole, std::nullopt);
    EXPECT_EQ(differing(partly, whole, rect), 0);
  }
}

}  // namespace
}  // namespace nelvo::uitest

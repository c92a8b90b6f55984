// The picker's building blocks on screen: badges, the header line, grid tiles
// and cards, group headers, tabs and the search box.
#include "ui/server_picker/server_picker_tile.h"

#include <gtest/gtest.h>

#include "ui/components/premium_layout.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {
namespace {

VpnServer server(const std::string& id, bool active = true) {
  VpnServer s;
  s.id = id;
  s.country = "Germany";
  s.countryCode = "DE";
  s.ipAddress = "10.0.0." + id;
  s.isActive = active;
  return s;
}

// The name may belong to the label itself or to a container. For a container only its direct
// children are looked at, and the first label wins. A missing widget fails both casts and gives an
// empty string, so a comparison fails instead of dereferencing null.
std::string textOf(Gtk::Widget* root, const std::string& name) {
  auto* w = findNamed(root, name);
  if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
  if (auto* box = dynamic_cast<Gtk::Container*>(w))
    for (auto* child : box->get_children())
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) return label->get_text();
  return {};
}

class TileTest : public WindowFixture {
 protected:
  // A GTK window holds a single child, so the box is added once, on first use, and each widget of
  // a test is packed into it. The same box also serves as the context argument of the builders.
  Gtk::Box* host() {
    if (!box_) {
      box_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      window->add(*box_);
    }
    return box_;
  }
  Gtk::Box* box_ = nullptr;
};

TEST_F(TileTest, CountBadgeAndActiveBadge) {
  auto& ctx = *host();
  // No servers means no widget at all, so a caller has to check for null before packing the badge.
  EXPECT_EQ(ServerPickerTile::availableServerCountBadge(ctx, 0), nullptr);
  struct Case {
    std::size_t count;
    // The wording has no singular form: a count of one reads "1 servers".
    std::string text;
  } cases[] = {{1, "1 servers"}, {240, "240 servers"}};
  for (const auto& c : cases) {
    auto* badge = ServerPickerTile::availableServerCountBadge(ctx, c.count);
    ASSERT_NE(badge, nullptr);
    host()->pack_start(*badge);
    EXPECT_EQ(textOf(badge, ServerPickerTile::kCountBadgeName), c.text);
  }
  EXPECT_EQ(ServerPickerTile::activeServerBadge(ctx, std::nullopt), nullptr);
  auto* active = ServerPickerTile::activeServerBadge(ctx, ActiveServerBadgeInfo{"Germany"});
  host()->pack_start(*active);
  EXPECT_EQ(textOf(active, ServerPickerTile::kActiveBadgeName), "Active · Germany");
  // The accessible name is read through ATK, so a screen reader is held to the same text as the
  // visible label.
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(active->gobj()))), "Active · Germany");
}

TEST_F(TileTest, HeaderLineIndentsTheBadgeOnlyUnderALeadingView) {
  struct Case {
    const char* name;
    bool leading;
    std::size_t count;
    bool action;
    bool indented;
    // Direct children of the title row only. The last case has a title, a leading view, a count
    // and an action, yet expects 3, so not every part is a child of its own.
    int rowChildren;
  } cases[] = {
      {"bare title", false, 0, false, false, 1},
      {"count only", false, 5, false, false, 2},
      {"leading, count and action", true, 5, true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerPickerHeaderFields f;
    f.title = "Server Locations";
    f.titleStyle.size = 14;
    f.titleStyle.color = platform::kWhite;
    if (c.leading) {
      f.leading = Gtk::manage(new Gtk::Label("L"));
      f.leading->set_size_request(30, 30);
    }
    f.availableCount = c.count;
    if (c.action) f.actions = {Gtk::manage(new Gtk::Label("A"))};
    // Set in each case, the bare title included, because the badge row looked up below must exist
    // for its margin to be checked.
    f.activeServer = ActiveServerBadgeInfo{"Germany"};
    auto* header = Gtk::manage(new ServerPickerHeader(*host(), std::move(f)));
    host()->pack_start(*header);
    EXPECT_EQ(static_cast<int>(header->titleRow()->get_children().size()), c.rowChildren);
    auto* badgeRow = findNamed(header, ServerPickerHeader::kBadgeRowName);
    ASSERT_NE(badgeRow, nullptr);
    // The margin is compared with the header's own figure, so no pixel value is fixed here. The
    // check after it stops a zero indent from passing in the leading case.
    EXPECT_EQ(badgeRow->get_margin_start(), c.indented ? header->badgeIndent() : 0);
    EXPECT_EQ(header->badgeIndent() > 0, c.indented);
  }
}

TEST_F(TileTest, GridTilesDimOnlyWhenDisabledAndNotInUse) {
  const VpnServer s = server("1");
  struct Case {
    const char* name;
    bool connected, connecting, disabled;
    // A tile is dimmed when it is disabled and neither connected nor connecting; it is selected
    // when either of those two holds, disabled or not.
    bool dimmed, selected;
  } cases[] = {
      {"disabled but connected", true, false, true, false, true},
      {"disabled but being connected", false, true, true, false, true},
      {"disabled", false, false, true, true, false},
      {"free", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int taps = 0, hearts = 0;
    for (const bool wide : {false, true}) {
      // Both builders share one signature, so a single pointer runs the same checks on the grid
      // tile and on the wide recommended one.
      auto make = wide ? &ServerPickerTile::recommendedVpnServer : &ServerPickerTile::gridVpnServer;
      auto* tile = make(*host(), c.connected, c.connecting, c.disabled, false, [&] { ++hearts; }, [&] { ++taps; }, s);
      host()->pack_start(*tile);
      showWindow();
      EXPECT_NEAR(tile->get_opacity(), c.dimmed ? PremiumServerPicker::kDimmedOpacity : 1.0, 0.01);
      auto* card = dynamic_cast<DecoratedBox*>(dynamic_cast<Gtk::Bin*>(tile)->get_child());
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(card->decoration().border == PremiumUiTokens::kBrandYellow, c.selected);
      clickThroughServer(*tile, *window);
      auto* heart = findNamed<FavoriteHeart>(tile, FavoriteHeart::kName);
      ASSERT_NE(heart, nullptr);
      clickThroughServer(*heart, *window);
      // Removing a widget from a gtkmm container does not destroy it, so it is deleted by hand.
      // The next tile then has the box to itself.
      host()->remove(*tile);
      delete tile;
    }
    // One click on each of the two tiles gives 2. A heart click that also reached its tile would
    // make it 4.
    EXPECT_EQ(taps, c.dimmed ? 0 : 2);
    EXPECT_EQ(hearts, 2);  // a dimmed tile's heart still works
  }
}

TEST_F(TileTest, AOneServerGroupShowsItsAddressAndBarsInsteadOfCountAndArrow) {
  const VpnServer s = server("7");
  int taps = 0;
  auto* single = PremiumServerPicker::countryGroupHeader(*host(), "Germany", false, [&] { ++taps; }, 1, s);
  auto* many = dynamic_cast<CountryGroupHeader*>(
      PremiumServerPicker::countryGroupHeader(*host(), "Germany", false, [&] { ++taps; }, 3, s));
  host()->pack_start(*single);
  host()->pack_start(*many);
  showWindow();
  EXPECT_EQ(findNamed(single, CountryGroupHeader::kCountName), nullptr);
  EXPECT_EQ(findNamed(single, CountryGroupHeader::kArrowName), nullptr);
  bool address = false;
  // The address is searched for by its text through the whole tree. A lambda cannot call itself by
  // name, hence the std::function.
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w); l && l->get_text() == "IP: 10.0.0.7") address = true;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children()) walk(child);
  };
  walk(single);
  EXPECT_TRUE(address);
  EXPECT_EQ(textOf(many, CountryGroupHeader::kCountName), "3");
  ASSERT_NE(findNamed(many, CountryGroupHeader::kArrowName), nullptr);
  many->setExpanded(true);
  // The arrow turns over time; it is read after 400 ms, when it should rest at half a turn.
  pumpFor(400);
  EXPECT_DOUBLE_EQ(many->arrowTurns(), 0.5);
  clickThroughServer(*single, *window);
  // Both headers raise the same counter, so 1 also shows that setExpanded did not go through the
  // tap callback.
  EXPECT_EQ(taps, 1);
}

TEST_F(TileTest, MockupEntriesGiveTheSearchBoxAndTheTwoTabs) {
  std::vector<std::string> typed;
  auto* field = MockupPremiumComponents::searchField(*host(), "", [&](const std::string& t) { typed.push_back(t); });
  // Starts at -1 so that a click that reaches no tab cannot be mistaken for choosing tab 0.
  int chosen = -1;
  auto* tabs = MockupPremiumComponents::segmentedTabs(*host(), [&](int i) { chosen = i; }, 0);
  host()->pack_start(*field, Gtk::PACK_SHRINK);
  host()->pack_start(*tabs, Gtk::PACK_SHRINK);
  showWindow();
  EXPECT_EQ(field->entry().get_placeholder_text(), "Search location");
  typeInto(field->entry(), *window, "de");
  // Each key reports the whole text so far, at once: any delay before filtering is not the box's
  // own.
  EXPECT_EQ(typed, (std::vector<std::string>{"d", "de"}));
  auto* custom = MockupPremiumComponents::searchField(*host(), "x", nullptr, std::string("Find"));
  EXPECT_EQ(custom->entry().get_placeholder_text(), "Find");
  // Never packed into a container, so nothing else would free it.
  delete custom;

  ASSERT_NE(findNamed(tabs, std::string(SegmentedTabs::kName) + "_1"), nullptr);
  std::vector<std::string> labels;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) labels.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children()) walk(child);
  };
  walk(tabs);
  EXPECT_EQ(labels, (std::vector<std::string>{"Favorites", "All Services"}));
  clickThroughServer(*tabs->tab(1), *window);
  EXPECT_EQ(chosen, 1);
}

TEST(DecoratedBoxDrawTest, ABandOfATallCardIsPaintedAsInTheWholeCard) {
  // A frame repaints only a band of a card tens of thousands of pixels
  // tall; inside that band the fill, rims and border look as when the
  // whole card is painted, whether the band holds an end of it or not.
  ensureGtk();
  constexpr int kWidth = 120, kHeight = 4000;
  const PickerDecoration look{Color(0xFF202838), Color(0xFF4CAF50), 1.5, Color(0x4D4CAF50), 16};
  // Neither the box nor its window is managed, so the test owns both and deletes them at the end,
  // the window first.
  auto* box = new DecoratedBox(look, Gtk::ORIENTATION_VERTICAL, 0);
  auto* offscreen = new Gtk::OffscreenWindow();
  box->set_size_request(kWidth, kHeight);
  offscreen->add(*box);
  offscreen->show_all();
  settle();
  // At any other height the bands below would miss the card's real ends.
  ASSERT_EQ(box->get_allocated_height(), kHeight);
  // Each picture has the full card's size and only the clip differs, so a pixel has the same
  // position in both. Rows outside the clip stay transparent.
  auto paint = [&](int top, int height) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kWidth, kHeight);
    auto cr = Cairo::Context::create(surface);
    cr->rectangle(0, top, kWidth, height);
    cr->clip();
    gtk_widget_draw(GTK_WIDGET(box->gobj()), cr->cobj());
    // Cairo must finish pending drawing before the pixel bytes are read directly.
    surface->flush();
    return surface;
  };
  const auto whole = paint(0, kHeight);
  struct Band {
    int top, height;
  } bands[] = {{0, 40}, {5, 300}, {1990, 60}, {2000, 1}, {kHeight - 50, 50}, {kHeight - 300, 290}};
  // The bands hold the top end, start 5 px below it, lie in the middle, are a single row, hold the
  // bottom end, and stop 10 px short of it (3700 + 290 = 3990).
  for (const auto& band : bands) {
    SCOPED_TRACE("band at " + std::to_string(band.top) + ", " + std::to_string(band.height) + " px");
    const auto part = paint(band.top, band.height);
    int differing = 0;
    // Only the band's rows are compared, byte by byte at four bytes a pixel, so one wrong pixel
    // can count up to four times.
    for (int y = band.top; y < band.top + band.height; ++y)
      for (int x = 0; x < kWidth * 4; ++x)
        if (whole->get_data()[y * whole->get_stride() + x] != part->get_data()[y * part->get_stride() + x]) ++differing;
    EXPECT_EQ(differing, 0);
  }
  delete offscreen;
  delete box;
}

}  // namespace
}  // namespace nelvo::uitest

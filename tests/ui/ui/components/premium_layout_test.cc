/*
 * Runs the premium layout pieces in a real GTK window and checks what comes out: sizes, press
 * handling, painted pixels and the text of the speed figures. The fixture places one widget in its
 * window, and each fixture test then drives it through real input or new values and reads back
 * allocations, draws and markup. The speed figure tests share one path: build a row, let it
 * settle, fetch its figures, then change a value or a width and wait on the main loop before
 * checking. A last test takes a picture of the pieces per language and compares its texts.
 */
#include <functional>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_layout.h"

namespace nelvo {

namespace {

// Adds placing and lookup helpers to the window fixture. A test places its content once, because
// the box goes into the window as its child.
class PremiumLayoutUiTest : public uitest::WindowFixture {
 protected:
  // Centring keeps the content at its natural or requested width. With the default fill it would
  // be stretched to the box's width, and the 42 px check and the row widths would measure the
  // window instead.
  void place(Gtk::Widget* content) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    content->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*content, Gtk::PACK_SHRINK);
    window->add(*box);
    showWindow();
  }
  void pressAndHold(Gtk::Widget& widget, int holdMs) { uitest::realPressAndHold(*window, widget, holdMs); }
  // The speed tiles' figures, download first.
  static std::vector<SpeedFigure*> figuresOf(Gtk::Widget& row) {
    std::vector<SpeedFigure*> figures;
    // A std::function, since a plain lambda cannot call itself by name. The walk visits a parent
    // before its children and the children in container order, so the result follows the order of
    // the tiles in the row.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* f = dynamic_cast<SpeedFigure*>(&w); f && f->get_name() == PremiumCards::kNumberName) figures.push_back(f);
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) collect(*child);
    };
    collect(row);
    return figures;
  }
  // A shown figure's text.
  static std::string shownText(SpeedFigure& figure) { return figure.text(); }
  // A row of speed tiles half the window's column wide, as on the home
  // panel, shown and settled.
  Gtk::Widget* placeSpeedRow(const std::string& download, const std::string& upload) {
    auto* row = PremiumCards::speedTilesRow(*window, "Download", download, "Upload", upload);
    // A height of -1 leaves the height to the row itself; just the width is fixed.
    row->set_size_request(388, -1);
    place(row);
    // The tests compare allocations and count draws from here on, so the first layout has to be
    // over before the row is handed out.
    uitest::settle();
    return row;
  }
};

TEST_F(PremiumLayoutUiTest, TheHeaderActionIs42SquareAndTellsATapFromALongPress) {
  // A press is either a tap or a hold. Both counters are checked after each press, so an action
  // that fired both callbacks would be caught.
  int taps = 0, holds = 0;
  auto* action = PremiumLayout::headerAction(*window, "notifications", PremiumUiTokens::textPrimary(true),
                                             [&] { ++taps; }, [&] { ++holds; });
  place(action);
  EXPECT_EQ(action->get_allocated_width(), 42);
  EXPECT_EQ(action->get_allocated_height(), 42);
  pressAndHold(*action, 30);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(holds, 0);
  // Waits for the hold to fire instead of pressing for a fixed time, so the test does not depend
  // on how long the action's threshold is.
  ASSERT_TRUE(uitest::realPressHoldUntil(*window, *action, [&] { return holds > 0; }));
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(taps, 1) << "a long press is no tap";
  // A tap after a long press must count again: the hold may not leave the action swallowing the
  // next release.
  pressAndHold(*action, 30);
  EXPECT_EQ(taps, 2);
}

TEST_F(PremiumLayoutUiTest, SignalBarsLightTheClampedLevelAtTheirHeights) {
  // The outer cases go past both ends: -2 lights no bar, like 0, and 9 lights four, like 4.
  const struct {
    int level;
    int lit;
  } cases[] = {{-2, 0}, {0, 0}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  std::vector<SignalBars*> bars;
  for (const auto& c : cases) {
    // The cast is unchecked and relies on signalBars building a SignalBars. The arguments 20 and 4
    // come back below as the bar height and the bar width.
    bars.push_back(static_cast<SignalBars*>(PremiumLayout::signalBars(c.level, 20, 4)));
    row->pack_start(*bars.back(), Gtk::PACK_SHRINK);
  }
  place(row);
  for (std::size_t k = 0; k < bars.size(); ++k) {
    SCOPED_TRACE(cases[k].level);
    auto* w = bars[k];
    const int width = w->get_allocated_width(), height = w->get_allocated_height();
    // A new ARGB32 surface is fully transparent, so alpha found in it later was painted by the
    // widget and not by a background behind it.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(w->gobj()), cr->cobj());
    // Pending cairo drawing must reach the memory before the bytes are read directly.
    surface->flush();
    const unsigned char* data = surface->get_data();
    const int stride = surface->get_stride();
    // Left edge of the first bar: four bars of 4 px and the three gaps between them, centred in
    // the allocated width.
    const double start = (width - (4 * 4 + 3 * SignalBars::kGap)) / 2.0;
    for (int i = 0; i < 4; ++i) {
      // The extra 2 px moves to the middle of a 4 px bar, away from its softened edges.
      const int x = static_cast<int>(start + i * (4 + SignalBars::kGap) + 2);
      int painted = 0, alpha = 0;
      for (int y = 0; y < height; ++y) {
        // Each pixel takes four bytes, and on a little-endian machine the alpha of ARGB32 is the
        // last of them, hence the 3.
        const int a = data[y * stride + x * 4 + 3];
        // Faint edge pixels from antialiasing stay out of the height count. The strongest alpha in
        // the column then tells a lit bar from a dim one.
        if (a > 20) {
          ++painted;
          alpha = std::max(alpha, a);
        }
      }
      EXPECT_NEAR(painted, SignalBars::barHeight(20, i), 1.5) << "bar " << i;
      // For level 3, bars 0 to 2 must be nearly opaque and bar 3 must be painted but paler.
      EXPECT_EQ(alpha > 200, i < cases[k].lit) << "bar " << i << " alpha " << alpha;
    }
  }
}

// The long download figure has to give way in size, not in characters. The short upload figure
// beside it is checked too, so neither tile may cut its text.
TEST_F(PremiumLayoutUiTest, ASpeedFigureTooWideForItsTileShrinksInsteadOfLosingItsUnit) {
  auto* row = placeSpeedRow("1023.9 MB", "0 B");
  std::vector<SpeedFigure*> figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  for (auto* figure : figures) {
    SCOPED_TRACE(figure->text());
    EXPECT_FALSE(figure->isEllipsized());
  }
  EXPECT_EQ(figures[0]->text(), "1023.9 MB");
}

TEST_F(PremiumLayoutUiTest, NewSpeedFiguresAreSetInPlaceAndStillShrinkToFit) {
  auto* row = placeSpeedRow("0 B", "0 B");
  std::vector<SpeedFigure*> figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  // Kept to show that setting the upload to the value it already has leaves its markup, and so its
  // size, as it was.
  const std::string before = figures[1]->markup();
  PremiumCards::setSpeedTileValues(*row, "1023.9 MB", "0 B");
  uitest::settle();
  // Compares pointers: a row rebuilt with new labels would fail here even with the right texts.
  EXPECT_EQ(figuresOf(*row), figures) << "the same labels, not new ones";
  EXPECT_EQ(figures[0]->text(), "1023.9 MB");
  EXPECT_FALSE(figures[0]->isEllipsized());
  // Pango counts font_size in 1024ths of a point, so 20480 is the full 20 points. The long figure
  // must not carry that size.
  EXPECT_EQ(figures[0]->markup().find("font_size=\"20480\""), std::string::npos) << "set smaller to fit";
  EXPECT_EQ(figures[1]->markup(), before);
  // Back to a short figure: full size again.
  PremiumCards::setSpeedTileValues(*row, "2.0 KB", "<b>7</b> B");
  uitest::settle();
  EXPECT_EQ(figures[0]->text(), "2.0 KB");
  EXPECT_NE(figures[0]->markup().find("font_size=\"20480\""), std::string::npos) << figures[0]->markup();
  // The tags must come back as plain characters. Had they been read as markup, the text would be
  // just "7 B".
  EXPECT_EQ(figures[1]->text(), "<b>7</b> B") << "service text is escaped, not markup";
}

// Traffic figures change every two seconds while connected: a new one is
// drawn in its own place and lays nothing out again, and it shows the value.
TEST_F(PremiumLayoutUiTest, ANewSpeedFigureIsRedrawnWithoutLayingTheRowOutAgain) {
  auto* row = placeSpeedRow("0 B", "0 B");
  auto figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  const int width = row->get_allocated_width(), height = row->get_allocated_height();
  int allocations = 0, draws = 0;
  // Connected after the row has settled, so the count starts at zero with the first layout left
  // out.
  row->signal_size_allocate().connect([&](Gtk::Allocation&) { ++allocations; });
  figures[0]->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        // Returning false lets the figure's own drawing go on; true would stop the signal and
        // leave the figure unpainted.
        ++draws;
        return false;
      },
      false);
  const char* values[] = {"512 B",    "1.0 KB",  "1.5 KB",  "12.0 KB",   "99.9 KB", "100.0 KB", "512.0 KB",
                          "999.9 KB", "1.0 MB",  "1.2 MB",  "9.8 MB",    "12.5 MB", "88.0 MB",  "100.0 MB",
                          "700.0 MB", "999.9 MB", "1023.9 MB", "1.0 GB", "12.3 GB", "0 B"};
  // Each value differs from the one before it, the first from the placed "0 B" as well, so each
  // step gives the figure something new to draw.
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // Taken before the change, so that the wait below ends on a draw that follows it and not on an
    // earlier one.
    const int drawn = draws;
    PremiumCards::setSpeedTileValues(*row, value, "0 B");
    // A redraw of the figure comes after any layout the change asked for.
    ASSERT_TRUE(uitest::pumpUntil([&] { return draws > drawn; }));
    EXPECT_EQ(shownText(*figures[0]), value);
  }
  EXPECT_EQ(allocations, 0) << "a new figure laid the row out again";
  EXPECT_EQ(row->get_allocated_width(), width);
  EXPECT_EQ(row->get_allocated_height(), height);
}

// Traffic figures change every two seconds while the clock draws a frame
// every second: a new figure waits for the window's next frame instead of
// asking for one of its own, and is drawn by itself only when no frame comes.
TEST_F(PremiumLayoutUiTest, ANewSpeedFigureIsDrawnWithTheWindowsNextFrame) {
  auto* row = placeSpeedRow("0 B", "0 B");
  auto figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  // A widget has a frame clock only once it is realized, which is why the row is shown first.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(row->gobj()));
  ASSERT_NE(clock, nullptr);
  std::vector<gint64> figureFrames, rowFrames;
  figures[0]->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        // The counter goes up by one per frame, so equal numbers from the two tiles mean they were
        // drawn in the same frame.
        figureFrames.push_back(gdk_frame_clock_get_frame_counter(clock));
        return false;
      },
      false);
  // The other tile stands for whatever else draws the next frame.
  figures[1]->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        rowFrames.push_back(gdk_frame_clock_get_frame_counter(clock));
        return false;
      },
      false);

  const gint64 start = g_get_monotonic_time();
  PremiumCards::setSpeedTileValues(*row, "1.5 KB", "0 B");
  EXPECT_EQ(figures[0]->text(), "1.5 KB");
  // Whatever the loop has ready runs; a frame of the figure's own would be.
  ASSERT_TRUE(uitest::pumpUntil([] { return !g_main_context_pending(nullptr); }));
  // The monotonic clock runs in microseconds, hence the factor of 1000. On a slow machine the
  // figure's own late redraw may already be due by now, and an early frame would then prove
  // nothing.
  const bool beforeLatest = g_get_monotonic_time() - start < SpeedFigure::kLatestRedraw.count() * 1000;
  if (beforeLatest) { EXPECT_TRUE(figureFrames.empty()) << "the new figure asked for a frame of its own"; }

  // Asks for a frame on behalf of the upload tile; the waiting download figure has to be drawn
  // along with it.
  figures[1]->queue_draw();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !rowFrames.empty(); }));
  ASSERT_FALSE(figureFrames.empty());
  // Measured again, because the time spent waiting may have let the late redraw run in a frame of
  // its own.
  if (g_get_monotonic_time() - start < SpeedFigure::kLatestRedraw.count() * 1000) {
    EXPECT_EQ(figureFrames.back(), rowFrames.back()) << "drawn in another frame than the next one";
  }

  // With nothing else drawing, the figure is drawn on its own in the end.
  figureFrames.clear();
  PremiumCards::setSpeedTileValues(*row, "2.0 KB", "0 B");
  ASSERT_TRUE(uitest::pumpUntil([&] { return !figureFrames.empty(); }));
  EXPECT_EQ(figures[0]->text(), "2.0 KB");
}

// A long figure in a narrowing tile: set smaller as far as 60 %, and only
// then cut short, while a short one keeps its full size; the figures' height
// and the row's never change.
TEST_F(PremiumLayoutUiTest, ALongSpeedFigureShrinksToSixtyPercentBeforeItIsEllipsized) {
  auto* row = placeSpeedRow("1023.9 MB", "0 B");
  auto figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  SpeedFigure& figure = *figures[0];
  const int figureHeight = figure.get_allocated_height(), rowHeight = row->get_allocated_height();
  // The last case goes back from 300 to 388, so the figure must also grow again after it was at
  // the smallest scale and cut short.
  const struct {
    int rowWidth;
    bool atSixty, ellipsized;
  } cases[] = {{420, false, false}, {360, false, false}, {300, true, true}, {388, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rowWidth);
    row->set_size_request(c.rowWidth, -1);
    // The new width arrives with a later layout; checking sooner would read the scale of the
    // previous case.
    ASSERT_TRUE(uitest::pumpUntil([&] { return row->get_allocated_width() == c.rowWidth; }));
    EXPECT_LT(figure.scale(), 1.0);
    EXPECT_GE(figure.scale(), 0.6);
    // An exact comparison of doubles, which works as long as the scale stops at the very constant
    // 0.6 and is not computed to something close to it.
    EXPECT_EQ(figure.scale() == 0.6, c.atSixty) << figure.scale();
    EXPECT_EQ(figure.isEllipsized(), c.ellipsized);
    EXPECT_EQ(figure.text(), "1023.9 MB");
    EXPECT_EQ(figures[1]->scale(), 1.0) << "a short figure keeps its size";
    EXPECT_FALSE(figures[1]->isEllipsized());
    EXPECT_EQ(figure.get_allocated_height(), figureHeight);
    EXPECT_EQ(row->get_allocated_height(), rowHeight);
  }
}

TEST(PremiumLayoutScreenshots, PrimitivesInEveryLanguage) {
  // The builder fills the page it is given and takes its texts from that page's localizations, so
  // the same code serves each language.
  auto shots = nelvo::testing::captureScreenshots("premium_layout", "primitives", [](Gtk::Widget& page) -> Gtk::Widget* {
    const AppLocalizations& l = L10nX::l10n(page);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    column->set_margin_top(16);
    column->set_margin_start(16);
    column->set_margin_end(16);
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    header->pack_start(*MockupPremiumComponents::headerAction(page, "notifications", PremiumUiTokens::textPrimary(true),
                                                              [] {}),
                       Gtk::PACK_SHRINK);
    header->pack_end(*MockupPremiumComponents::headerAction(page, "language", PremiumUiTokens::kBrandYellow, [] {}),
                     Gtk::PACK_SHRINK);
    column->pack_start(*header, Gtk::PACK_SHRINK);
    column->pack_start(*MockupPremiumComponents::sectionLabel(page, l.vpnStatus()), Gtk::PACK_SHRINK);
    column->pack_start(*MockupPremiumComponents::sectionLabel(page, l.vpnStatus(), "12"), Gtk::PACK_SHRINK);
    auto* bars = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 18));
    bars->set_halign(Gtk::ALIGN_CENTER);
    // Shows the five levels from no bar lit to four lit, each in a pill.
    for (int level = 0; level <= 4; ++level)
      bars->pack_start(*PremiumLayout::chromePill(PremiumLayout::signalBars(level, 18, 4), page), Gtk::PACK_SHRINK);
    column->pack_start(*bars, Gtk::PACK_SHRINK);
    // Figures as the program writes them, in the picture's language.
    column->pack_start(*PremiumCards::speedTilesRow(page, l.download(), l.megabytesFormat("12.5"), l.upload(),
                                                    l.bytesFormat("0")),
                       Gtk::PACK_SHRINK);
    column->pack_start(*PremiumCards::speedTilesRow(page, l.download(), l.kilobytesFormat("1,024"), l.upload(),
                                                    l.bytesFormat("980")),
                       Gtk::PACK_SHRINK);
    column->show_all();
    return column;
  });
  ASSERT_EQ(shots.size(), 3u);
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.path);
    EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
    auto picture = Cairo::ImageSurface::create_from_png(shot.path);
    // A row that needed more room than the window would widen the picture beyond 420.
    EXPECT_EQ(picture->get_width(), 420) << "the tiles fit the window";
    const auto& l = AppLocalizations::forLocale(shot.language);
    // The texts must match in number and order, top to bottom. Header actions and signal bars add
    // none, and a label with a count reads as the title, a bullet and the count.
    EXPECT_EQ(shot.texts,
              (std::vector<std::string>{l.vpnStatus(), l.vpnStatus() + " \u2022 12", l.download(), l.megabytesFormat("12.5"),
                                        l.upload(), l.bytesFormat("0"), l.download(), l.kilobytesFormat("1,024"),
                                        l.upload(), l.bytesFormat("980")}));
  }
}

}  // namespace

}  // namespace nelvo

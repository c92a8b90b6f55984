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

class PremiumLayoutUiTest : public uitest::WindowFixture {
 protected:
  void place(Gtk::Widget* content) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    content->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*content, Gtk::PACK_SHRINK);
    window->add(*box);
    showWindow();
  }
  void pressAndHold(Gtk::Widget& widget, int holdMs) { uitest::realPressAndHold(*window, widget, holdMs); }
  // The speed tiles' figures, download first.
  static std::vector<Gtk::Label*> figuresOf(Gtk::Widget& row) {
    std::vector<Gtk::Label*> figures;
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_name() == PremiumCards::kNumberName) figures.push_back(l);
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) collect(*child);
    };
    collect(row);
    return figures;
  }
  // A row of speed tiles half the window's column wide, as on the home
  // panel, shown and settled.
  Gtk::Widget* placeSpeedRow(const std::string& download, const std::string& upload) {
    auto* row = PremiumCards::speedTilesRow(*window, "Download", download, "Upload", upload);
    row->set_size_request(388, -1);
    place(row);
    uitest::settle();
    return row;
  }
};

TEST_F(PremiumLayoutUiTest, TheHeaderActionIs42SquareAndTellsATapFromALongPress) {
  int taps = 0, holds = 0;
  auto* action = PremiumLayout::headerAction(*window, "notifications", PremiumUiTokens::textPrimary(true),
                                             [&] { ++taps; }, [&] { ++holds; });
  place(action);
  EXPECT_EQ(action->get_allocated_width(), 42);
  EXPECT_EQ(action->get_allocated_height(), 42);
  pressAndHold(*action, 30);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(holds, 0);
  ASSERT_TRUE(uitest::realPressHoldUntil(*window, *action, [&] { return holds > 0; }));
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(taps, 1) << "a long press is no tap";
  pressAndHold(*action, 30);
  EXPECT_EQ(taps, 2);
}

TEST_F(PremiumLayoutUiTest, SignalBarsLightTheClampedLevelAtTheirHeights) {
  const struct {
    int level;
    int lit;
  } cases[] = {{-2, 0}, {0, 0}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  std::vector<SignalBars*> bars;
  for (const auto& c : cases) {
    bars.push_back(static_cast<SignalBars*>(PremiumLayout::signalBars(c.level, 20, 4)));
    row->pack_start(*bars.back(), Gtk::PACK_SHRINK);
  }
  place(row);
  for (std::size_t k = 0; k < bars.size(); ++k) {
    SCOPED_TRACE(cases[k].level);
    auto* w = bars[k];
    const int width = w->get_allocated_width(), height = w->get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(w->gobj()), cr->cobj());
    surface->flush();
    const unsigned char* data = surface->get_data();
    const int stride = surface->get_stride();
    const double start = (width - (4 * 4 + 3 * SignalBars::kGap)) / 2.0;
    for (int i = 0; i < 4; ++i) {
      const int x = static_cast<int>(start + i * (4 + SignalBars::kGap) + 2);
      int painted = 0, alpha = 0;
      for (int y = 0; y < height; ++y) {
        const int a = data[y * stride + x * 4 + 3];
        if (a > 20) {
          ++painted;
          alpha = std::max(alpha, a);
        }
      }
      EXPECT_NEAR(painted, SignalBars::barHeight(20, i), 1.5) << "bar " << i;
      EXPECT_EQ(alpha > 200, i < cases[k].lit) << "bar " << i << " alpha " << alpha;
    }
  }
}

TEST_F(PremiumLayoutUiTest, ASpeedFigureTooWideForItsTileShrinksInsteadOfLosingItsUnit) {
  auto* row = placeSpeedRow("1023.9 MB", "0 B");
  std::vector<Gtk::Label*> figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  for (auto* figure : figures) {
    SCOPED_TRACE(figure->get_text());
    EXPECT_FALSE(figure->get_layout()->is_ellipsized());
  }
  EXPECT_EQ(figures[0]->get_text(), "1023.9 MB");
}

TEST_F(PremiumLayoutUiTest, NewSpeedFiguresAreSetInPlaceAndStillShrinkToFit) {
  auto* row = placeSpeedRow("0 B", "0 B");
  std::vector<Gtk::Label*> figures = figuresOf(*row);
  ASSERT_EQ(figures.size(), 2u);
  const std::string before = figures[1]->get_label();
  PremiumCards::setSpeedTileValues(*row, "1023.9 MB", "0 B");
  uitest::settle();
  EXPECT_EQ(figuresOf(*row), figures) << "the same labels, not new ones";
  EXPECT_EQ(figures[0]->get_text(), "1023.9 MB");
  EXPECT_FALSE(figures[0]->get_layout()->is_ellipsized());
  EXPECT_EQ(figures[0]->get_label().find("font_size=\"20480\""), std::string::npos) << "set smaller to fit";
  EXPECT_EQ(figures[1]->get_label(), before);
  // Back to a short figure: full size again.
  PremiumCards::setSpeedTileValues(*row, "2.0 KB", "<b>7</b> B");
  uitest::settle();
  EXPECT_EQ(figures[0]->get_text(), "2.0 KB");
  EXPECT_NE(figures[0]->get_label().find("font_size=\"20480\""), std::string::npos) << figures[0]->get_label();
  EXPECT_EQ(figures[1]->get_text(), "<b>7</b> B") << "service text is escaped, not markup";
}

TEST(PremiumLayoutScreenshots, PrimitivesInEveryLanguage) {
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
    for (int level = 0; level <= 4; ++level)
      bars->pack_start(*PremiumLayout::chromePill(PremiumLayout::signalBars(level, 18, 4), page), Gtk::PACK_SHRINK);
    column->pack_start(*bars, Gtk::PACK_SHRINK);
    column->pack_start(*PremiumCards::speedTilesRow(page, l.download(), "12.5 MB", l.upload(), "0 B"), Gtk::PACK_SHRINK);
    column->pack_start(*PremiumCards::speedTilesRow(page, l.download(), "1,024 KB", l.upload(), "<b>"),
                       Gtk::PACK_SHRINK);
    column->show_all();
    return column;
  });
  ASSERT_EQ(shots.size(), 3u);
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.path);
    EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
    auto picture = Cairo::ImageSurface::create_from_png(shot.path);
    EXPECT_EQ(picture->get_width(), 420) << "the tiles fit the window";
    const auto& l = AppLocalizations::forLocale(shot.language);
    EXPECT_EQ(shot.texts,
              (std::vector<std::string>{l.vpnStatus(), l.vpnStatus() + " \u2022 12", l.download(), "12.5 MB", l.upload(),
                                        "0 B", l.download(), "1,024 KB", l.upload(), "<b>"}));
  }
}

}  // namespace

}  // namespace nelvo

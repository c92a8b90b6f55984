// The splash page: the mark's width follows the window (58 %, kept between
// 220 and 340 px), the page is brand blue, and the real pictures are drawn.
#include "ui/widgets/brand_splash_loader.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>

#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/widgets/nelvo_logo.h"

namespace nelvo {

namespace {

using SplashTest = nelvo::uitest::WindowFixture;

TEST_F(SplashTest, TheMarkTakesItsShareOfTheWindowWithinItsBounds) {
  struct Case {
    int windowWidth;
    double markWidth;
  };
  // 58 % of 420 is 243.6 and of 500 is 290, both inside the bounds; 300 and 200 give 174 and 116
  // and are raised to 220, while 800 gives 464 and is cut to 340.
  const Case cases[] = {{420, 243.6}, {300, 220}, {200, 220}, {500, 290}, {800, 340}};
  auto* splash = Gtk::manage(new BrandSplashLoader());
  window->add(*splash);
  window->set_resizable(true);
  showWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowWidth);
    EXPECT_DOUBLE_EQ(BrandSplashLoader::markWidthFor(c.windowWidth), c.markWidth);
    window->resize(c.windowWidth, 700);
    // A GTK resize is a request that takes effect in the main loop, so the new width is waited
    // for. The ASSERT below stops the test if the display did not grant it, since the mark would
    // then be measured against the wrong page.
    nelvo::uitest::pumpUntil([&] { return splash->get_allocated_width() == c.windowWidth; });
    nelvo::uitest::settle();
    ASSERT_EQ(splash->get_allocated_width(), c.windowWidth);
    // Allocations are whole pixels, so 243.6 has to come out as 244.
    const int expected = static_cast<int>(std::lround(c.markWidth));
    EXPECT_EQ(splash->mark().get_allocated_width(), expected);
    EXPECT_EQ(splash->mark().get_allocated_height(), expected);  // the drawing is square
    // Centred across, the spinner under the mark.
    int mx = 0, my = 0, sx = 0, sy = 0;
    splash->mark().translate_coordinates(*splash, 0, 0, mx, my);
    splash->spinner().translate_coordinates(*splash, 0, 0, sx, sy);
    // At 420 the mark starts at 88, and 88 + 122 gives the middle, 210. At 200 the mark is wider
    // than the page, so its left edge has to lie near -10 to keep the middle at 100.
    EXPECT_NEAR(mx + expected / 2.0, c.windowWidth / 2.0, 1);
    EXPECT_GE(sy, my + expected);
  }
}

TEST_F(SplashTest, ThePageIsBrandBlueWithTheMarkDrawnOnIt) {
  auto* splash = Gtk::manage(new BrandSplashLoader());
  window->add(*splash);
  showWindow();
  ASSERT_TRUE(splash->mark().hasImage()) << "the splash mark picture was not found";
  EXPECT_EQ(nelvo::uitest::drawnPixel(*splash, 5, 5), 0xFF005CE5u);
  int mx = 0, my = 0;
  splash->mark().translate_coordinates(*splash, splash->mark().get_allocated_width() / 2,
                                       splash->mark().get_allocated_height() / 2, mx, my);
  // The middle of the mark is the white shield, not the page.
  const std::uint32_t middle = nelvo::uitest::drawnPixel(*splash, mx, my - 10);
  EXPECT_NE(middle, 0xFF005CE5u);
  // The value is ARGB, so the shift picks out red. The page's blue has red at 0x00, so a high red
  // tells the shield from the page.
  EXPECT_GT((middle >> 16) & 0xFF, 0xC0u);
}

TEST_F(SplashTest, TheLogoCutsItsNameBeforeTheMark) {
  auto* logo = Gtk::manage(new NelvoLogo(36, 28));
  window->add(*logo);
  window->set_resizable(true);
  showWindow();
  ASSERT_TRUE(logo->icon().hasImage()) << "the brand picture was not found";
  EXPECT_EQ(logo->icon().get_allocated_width(), 28);
  EXPECT_EQ(logo->icon().get_allocated_height(), 28);
  EXPECT_EQ(logo->name().get_text(), "NelvoVPN");
  // The full name has to fit first; otherwise the ellipsis at the end would not show that the
  // squeeze caused it.
  EXPECT_FALSE(logo->name().get_layout()->is_ellipsized());
  // Squeezed, the name gives way with an ellipsis; the mark keeps its square.
  window->resize(80, 60);
  nelvo::uitest::pumpUntil([&] { return window->get_allocated_width() <= 80; });
  nelvo::uitest::settle();
  auto* square = nelvo::uitest::findNamed(logo, "nelvo_logo_square");
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->get_allocated_width(), 36);
  EXPECT_EQ(logo->icon().get_allocated_width(), 28);
  EXPECT_TRUE(logo->name().get_layout()->is_ellipsized());
}

TEST(SplashScreenshots, SplashInEveryLanguage) {
  nelvo::testing::ScreenshotChecks checks;
  // 244 is the mark's rounded width for a 420 px window (243.6).
  checks.sizes = {{"brand_splash_mark", 244, 244}};
  for (const auto& shot : nelvo::testing::captureScreenshots(
           "splash", "loading", [](Gtk::Widget&) -> Gtk::Widget* { return Gtk::manage(new BrandSplashLoader()); },
           checks)) {
    EXPECT_TRUE(shot.problems.empty()) << shot.language << ": " << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace

}  // namespace nelvo

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <string>

#include "core/themes/app_themes.h"
#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/css.h"

using nelvo::AppThemes;
using nelvo::Color;
using nelvo::PremiumUiTokens;

namespace {

TEST(ThemeTokensTest, ColourTokensByMode) {
  struct Case {
    const char* name;
    Color (*token)(bool);
    std::uint32_t dark, light;
  };
  const Case cases[] = {
      {"textPrimary", &PremiumUiTokens::textPrimary, 0xFFF0F4F8u, 0xFFF0F4F8u},
      {"textSecondary", &PremiumUiTokens::textSecondary, 0xFFB8C5D8u, 0xFFD0D8E8u},
      {"textTertiary", &PremiumUiTokens::textTertiary, 0xFF94A3B8u, 0xFFB8C5D8u},
      {"surfaceFor", &PremiumUiTokens::surfaceFor, 0xFF003A94u, 0xFF4D8FFFu},
      {"surfaceMutedFor", &PremiumUiTokens::surfaceMutedFor, 0xFF1A5FCCu, 0xFF6BA0FFu},
      {"borderSubtleFor", &PremiumUiTokens::borderSubtleFor, 0xFF4D8FFFu, 0xFF8AB4FFu},
      {"settingsCardColor", &PremiumUiTokens::settingsCardColor, 0xFF003A94u, 0xFF3A7AEFu},
      // white at 38 % and 34 %: alpha 0.38*255 = 96.9 -> 0x61, 0.34*255 = 86.7 -> 0x57
      {"homeChromeBorderColor", &PremiumUiTokens::homeChromeBorderColor, 0x61FFFFFFu, 0x57FFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.token(true).argb, c.dark) << c.name << " dark";
    EXPECT_EQ(c.token(false).argb, c.light) << c.name << " light";
  }
  EXPECT_EQ(PremiumUiTokens::mainScreenHeroText().argb, 0xF5FFFFFFu);
  EXPECT_EQ(PremiumUiTokens::mainScreenHeroTextSecondary().argb, 0xD1FFFFFFu);
}

TEST(ThemeTokensTest, TextStylesAndShadows) {
  auto hero = PremiumUiTokens::connectionStateHeroMessage(true);
  EXPECT_EQ(hero.size, 17);
  EXPECT_EQ(hero.weight, 400);
  EXPECT_DOUBLE_EQ(hero.letterSpacing, 0.1);
  EXPECT_EQ(hero.color.argb, 0xFFB8C5D8u);
  EXPECT_EQ(PremiumUiTokens::connectionStateHeroMessage(false).color.argb, 0xFFD0D8E8u);

  auto headlineDark = PremiumUiTokens::statusHeadline(true);
  ASSERT_EQ(headlineDark.shadows.size(), 1u);
  EXPECT_EQ(headlineDark.shadows[0].color.argb, 0x80000000u);
  EXPECT_EQ(headlineDark.shadows[0].blur, 8);
  EXPECT_TRUE(PremiumUiTokens::statusHeadline(false).shadows.empty());

  auto timer = PremiumUiTokens::connectionTimerHero();
  EXPECT_EQ(timer.size, 48);
  EXPECT_EQ(timer.weight, 700);
  EXPECT_EQ(timer.fontFeatures, std::vector<std::string>{"tnum"});
  EXPECT_NE(timer.css().find("font-feature-settings: \"tnum\""), std::string::npos);

  auto glow = PremiumUiTokens::buttonGlow(0.5);
  ASSERT_EQ(glow.size(), 3u);
  EXPECT_EQ(glow[0].color.argb & 0x00FFFFFFu, 0x00F7C80Au);
  EXPECT_EQ(glow[0].color.alpha8(), 48);  // 0.38 * 0.5 * 255 = 48.45
  EXPECT_EQ(glow[0].blur, 28);
  EXPECT_EQ(glow[0].spread, -2);
  EXPECT_EQ(glow[2].blur, 88);
  EXPECT_EQ(glow[2].spread, 8);
  EXPECT_EQ(PremiumUiTokens::mainScreenHeroTextShadow()[0].blur, 10);
}

TEST(ThemeTokensTest, Decorations) {
  auto tile = PremiumUiTokens::homeChromeTileDecoration(true, 18);
  EXPECT_EQ(tile.fill.argb, 0xFF003A94u);
  EXPECT_EQ(tile.borderWidth, 0.9);
  EXPECT_EQ(tile.radius.value_or(0), 18);
  EXPECT_EQ(tile.css(), "background-color: rgba(0,58,148,1); background-image: none; border: 0.9px solid "
                        "rgba(255,255,255,0.38); border-radius: 18px;");
  EXPECT_EQ(PremiumUiTokens::mockupSolidMetricTileDecoration(true, 18).css(), tile.css());
  EXPECT_EQ(PremiumUiTokens::mockupSolidMetricTileDecoration(false, 18).fill.argb, 0x8CFFFFFFu);
  EXPECT_TRUE(PremiumUiTokens::mockupSpeedIconWellDecoration(true).circle);
  EXPECT_EQ(PremiumUiTokens::mockupSpeedIconWellDecoration(true).fill.argb, 0xFF002B7Au);
  EXPECT_EQ(PremiumUiTokens::mockupDarkTileDecoration(true).radius.value_or(0), 14);
  EXPECT_EQ(PremiumUiTokens::mockupDarkTileDecoration(true).fill.argb, 0xB816325Eu);
  EXPECT_EQ(PremiumUiTokens::settingsPanelDecoration(true, 12).borderColor->argb, 0x1AFFFFFFu);
  EXPECT_EQ(PremiumUiTokens::settingsPanelDecoration(false, 12).fill.argb, 0xFF3A7AEFu);
}

}  // namespace

namespace {

double linearOf(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminanceOf(Color c) {
  return 0.2126 * linearOf(c.red() / 255.0) + 0.7152 * linearOf(c.green() / 255.0) +
         0.0722 * linearOf(c.blue() / 255.0);
}
double contrastOf(Color a, Color b) {
  const double la = luminanceOf(a), lb = luminanceOf(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The keyboard's focus ring stands out (3:1 at least, one of its two
// strokes) on every surface a focusable control sits on.
TEST(ThemeTokensTest, TheFocusRingReadsOnTheYellowBlueAndNavySurfaces) {
  const auto ring = AppThemes::theme().focusRing;
  EXPECT_EQ(ring.outer, PremiumUiTokens::kFocusRingLight);
  EXPECT_EQ(ring.inner, PremiumUiTokens::kFocusRingDark);
  EXPECT_EQ(ring.outer.alpha8(), 0xFF);
  EXPECT_EQ(ring.inner.alpha8(), 0xFF);
  const std::pair<const char*, Color> surfaces[] = {
      {"brand yellow", PremiumUiTokens::kBrandYellow},
      {"brand blue", PremiumUiTokens::kBrandBlue},
      {"navy surface", PremiumUiTokens::surfaceFor(true)},
      {"deep navy", Color(0xFF002B7Au)},
      {"muted blue", PremiumUiTokens::surfaceMutedFor(true)},
  };
  for (const auto& [name, surface] : surfaces) {
    SCOPED_TRACE(name);
    EXPECT_GE(std::max(contrastOf(ring.outer, surface), contrastOf(ring.inner, surface)), 3.0);
    // The two strokes against each other: the ring's own edge reads too.
    EXPECT_GE(contrastOf(ring.outer, ring.inner), 3.0);
  }
}

}  // namespace

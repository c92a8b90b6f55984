/*
 * Pins the design tokens and the application theme to exact values, then checks the style sheet
 * built from them. Tokens are read as packed ARGB numbers, text styles and decorations field by
 * field, and some also through the CSS text they produce. The last two tests cover scoping: each
 * selector has to be tied to the application window's class, so the rules do not style widgets
 * outside it.
 */
#include <gtest/gtest.h>

#include <sstream>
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
    // The tokens are functions of a dark flag, so one table can hold pointers to them and call
    // each in both modes.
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
  // These two take no mode. Their alpha bytes are 245 and 209 of 255, about 96 % and 82 % white.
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
  // An assertion that ends the test on failure, so the element reads after it never touch an empty
  // list.
  ASSERT_EQ(headlineDark.shadows.size(), 1u);
  EXPECT_EQ(headlineDark.shadows[0].color.argb, 0x80000000u);
  EXPECT_EQ(headlineDark.shadows[0].blur, 8);
  EXPECT_TRUE(PremiumUiTokens::statusHeadline(false).shadows.empty());

  auto timer = PremiumUiTokens::connectionTimerHero();
  EXPECT_EQ(timer.size, 48);
  EXPECT_EQ(timer.weight, 700);
  EXPECT_EQ(timer.fontFeatures, std::vector<std::string>{"tnum"});
  // Tabular digits share one width, which keeps a running timer from shifting; the feature has to
  // reach the CSS as well as the field.
  EXPECT_NE(timer.css().find("font-feature-settings: \"tnum\""), std::string::npos);

  auto glow = PremiumUiTokens::buttonGlow(0.5);
  ASSERT_EQ(glow.size(), 3u);
  // The mask drops the alpha byte, because the strength passed to buttonGlow scales the alpha and
  // leaves the colour alone. The alpha is checked by itself on the next line.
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
  // The full text is compared, so property order and number format count too. The border's alpha
  // byte 0x61 is 97 / 255 = 0.3804, written as 0.38.
  EXPECT_EQ(tile.css(), "background-color: rgba(0,58,148,1); background-image: none; border: 0.9px solid "
                        "rgba(255,255,255,0.38); border-radius: 18px;");
  // In dark mode the two tile decorations must produce identical CSS; in light mode the metric
  // tile is a translucent white, alpha 140 of 255.
  EXPECT_EQ(PremiumUiTokens::mockupSolidMetricTileDecoration(true, 18).css(), tile.css());
  EXPECT_EQ(PremiumUiTokens::mockupSolidMetricTileDecoration(false, 18).fill.argb, 0x8CFFFFFFu);
  EXPECT_TRUE(PremiumUiTokens::mockupSpeedIconWellDecoration(true).circle);
  EXPECT_EQ(PremiumUiTokens::mockupSpeedIconWellDecoration(true).fill.argb, 0xFF002B7Au);
  EXPECT_EQ(PremiumUiTokens::mockupDarkTileDecoration(true).radius.value_or(0), 14);
  EXPECT_EQ(PremiumUiTokens::mockupDarkTileDecoration(true).fill.argb, 0xB816325Eu);
  EXPECT_EQ(PremiumUiTokens::settingsPanelDecoration(true, 12).borderColor->argb, 0x1AFFFFFFu);
  EXPECT_EQ(PremiumUiTokens::settingsPanelDecoration(false, 12).fill.argb, 0xFF3A7AEFu);
}

TEST(ThemeTokensTest, ApplicationThemeValuesAndStyleSheet) {
  // The theme takes no mode argument and reports itself as dark.
  auto t = AppThemes::theme();
  EXPECT_TRUE(t.dark);
  EXPECT_EQ(t.scaffoldBackground.argb, 0xFF005CE5u);
  EXPECT_EQ(t.primary.argb, 0xFF0047B3u);
  EXPECT_EQ(t.card.argb, 0xFF003F9Eu);
  EXPECT_EQ(t.dialogBackground.argb, 0xFF003A94u);
  EXPECT_EQ(t.titleLarge.size, 20);
  EXPECT_EQ(t.titleLarge.weight, 600);
  EXPECT_EQ(t.bodySmall.color.argb, 0xFF94A3B8u);
  EXPECT_EQ(t.inputFocusedBorder.argb, 0xFFF7C80Au);
  const std::string css = t.css();
  // The same colours as above in decimal form: 0x005CE5 is 0, 92, 229, and 0xF7C80A further down
  // is 247, 200, 10.
  EXPECT_NE(css.find("window.nelvo-app, .nelvo-app .nelvo-page { background-color: rgba(0,92,229,1);"),
            std::string::npos);
  EXPECT_NE(css.find(".nelvo-app entry:focus { border: 1px solid rgba(247,200,10,1); }"), std::string::npos);
  EXPECT_NE(css.find(".nelvo-app .nelvo-bottom-sheet.modal { background-color: rgba(0,58,148,1); }"),
            std::string::npos);
  // Every selector of the sheet sits under the application window's class.
  std::istringstream rules(css);
  std::string line;
  // This reading relies on the sheet keeping each rule on one line, with its selectors before the
  // first brace. Empty lines give no selectors and pass.
  while (std::getline(rules, line)) {
    std::istringstream selectors(line.substr(0, line.find('{')));
    std::string one;
    while (std::getline(selectors, one, ',')) {
      // Removes the blank that follows a comma. A piece made of blanks alone becomes empty and
      // then fails the prefix check.
      one.erase(0, one.find_first_not_of(' '));
      // rfind with position 0 tests for a prefix. The blank at the end of ".nelvo-app " matters:
      // without it, an unscoped ".nelvo-app-bar" would pass.
      EXPECT_TRUE(one.rfind("window.nelvo-app", 0) == 0 || one.rfind(".nelvo-app ", 0) == 0) << line;
    }
  }
}

TEST(ThemeTokensTest, SelectorsAreScopedToTheApplicationWindow) {
  // The window element carries the class itself, so the class is attached to it directly, ahead of
  // any pseudo-class. Other selectors become descendants of that class, and each part of a comma
  // list is scoped separately, since a prefix on the whole list would cover just its first part.
  struct Case {
    const char* selectors;
    const char* scoped;
  };
  const Case cases[] = {
      {"window", "window.app"},
      {"window, .nelvo-page", "window.app, .app .nelvo-page"},
      {"window:backdrop", "window.app:backdrop"},
      {"label", ".app label"},
      {"button.nelvo-raised-button:hover", ".app button.nelvo-raised-button:hover"},
      {".nelvo-app-bar label,  .nelvo-app-bar image", ".app .nelvo-app-bar label, .app .nelvo-app-bar image"},
      // An element that only begins with the word is no window.
      {"windowframe", ".app windowframe"},
  };
  for (const auto& c : cases) EXPECT_EQ(nelvo::platform::scopedSelector(c.selectors, "app"), c.scoped) << c.selectors;
}

}  // namespace

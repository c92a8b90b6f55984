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

TEST(ThemeTokensTest, ApplicationThemeValuesAndStyleSheet) {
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
  EXPECT_NE(css.find("window.nelvo-app, .nelvo-app .nelvo-page { background-color: rgba(0,92,229,1);"),
            std::string::npos);
  EXPECT_NE(css.find(".nelvo-app entry:focus { border: 1px solid rgba(247,200,10,1); }"), std::string::npos);
  EXPECT_NE(css.find(".nelvo-app .nelvo-bottom-sheet.modal { background-color: rgba(0,58,148,1); }"),
            std::string::npos);
  // Every selector of the sheet sits under the application window's class.
  std::istringstream rules(css);
  std::string line;
  while (std::getline(rules, line)) {
    std::istringstream selectors(line.substr(0, line.find('{')));
    std::string one;
    while (std::getline(selectors, one, ',')) {
      one.erase(0, one.find_first_not_of(' '));
      EXPECT_TRUE(one.rfind("window.nelvo-app", 0) == 0 || one.rfind(".nelvo-app ", 0) == 0) << line;
    }
  }
}

TEST(ThemeTokensTest, SelectorsAreScopedToTheApplicationWindow) {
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

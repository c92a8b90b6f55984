// The stand-in pages the main screen and the profile sheet push until their
// real screens land: each in the kit's page scaffold with its back arrow and
// its title in the user's language; and their pictures in en, de and ar.
#include "core/placeholders/main_screen_placeholders.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {
namespace {

struct StandInPage {
  const char* name;  // the real screen's name, which the page carries
  std::function<Gtk::Widget*()> make;
  std::function<std::string(const AppLocalizations&)> title;
  const char* state = nullptr;  // the picture's name when it is not the page's
};

// What the user wrote in the contact form, carried to the tickets page: one
// long line that must wrap inside the window.
const std::string kLongSupportMessage =
    "My connection drops every few minutes since yesterday's update and the app then shows "
    "Disconnected although the tunnel icon stays on; restarting did not help at all.";

const std::vector<StandInPage>& standInPages() {
  static const std::vector<StandInPage> pages = {
      {"SettingsScreen", placeholders::makePlaceholderSettingsScreen, [](const AppLocalizations& l) { return l.settings(); }},
      {"ReferralsSettingsScreen", placeholders::makePlaceholderReferralsSettingsScreen,
       [](const AppLocalizations& l) { return l.referrals(); }},
      {"SupportTicketsScreen", [] { return placeholders::makePlaceholderSupportTicketsScreen(std::nullopt); },
       [](const AppLocalizations& l) { return l.support(); }},
      {"SupportTicketsScreen", [] { return placeholders::makePlaceholderSupportTicketsScreen(kLongSupportMessage); },
       [](const AppLocalizations& l) { return l.support(); }, "SupportTicketsScreen_with_message"},
      {"SupportTicketDetailScreen", [] { return placeholders::makePlaceholderSupportTicketDetailScreen("T-1042"); },
       [](const AppLocalizations& l) { return l.supportTicket(); }},
  };
  return pages;
}

TEST(StandInPagesScreenshots, EveryPageShowsItsBackArrowAndItsTitle) {
  uitest::ensureGtk();
  for (const auto& standIn : standInPages()) {
    SCOPED_TRACE(standIn.name);
    auto shots = testing::captureScreenshots(
        "stand_in_pages", standIn.state ? standIn.state : standIn.name, [&](Gtk::Widget&) -> Gtk::Widget* {
          Gtk::Widget* page = standIn.make();
          EXPECT_EQ(page->get_name(), standIn.name);
          return page;
        },
        {.sizes = {{PremiumSettingsScaffold::kBackName, PremiumSettingsScaffold::kBackSize,
                    PremiumSettingsScaffold::kBackSize}},
         .untranslated = {"T-1042", kLongSupportMessage}});
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.path);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      const auto& l = AppLocalizations::forLocale(shot.language);
      EXPECT_NE(std::find(shot.texts.begin(), shot.texts.end(), standIn.title(l)), shot.texts.end())
          << ::testing::PrintToString(shot.texts);
    }
  }
}

}  // namespace
}  // namespace nelvo

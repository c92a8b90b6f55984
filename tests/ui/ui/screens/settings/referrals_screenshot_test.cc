// The referrals page's states in English, German and Arabic, framed in the
// real window, for the developer to look at; every picture must be free of
// cut text, a grown window and unreadable text.
#include <gtest/gtest.h>

#include "core/services/account/referrals_api_service.h"
#include "core/services/auth/auth_state_store.h"
#include "platform/io/http_client.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/referrals_api_fixtures.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/settings/referrals_settings_screen.h"

namespace nelvo {
namespace {

using test::FakeReferralAccount;
using test::ReferralsApiFixtures;

// Pictures the referrals page for accounts at different stages, plus its share sheet, error,
// loading and signed-out states. `use` swaps in an account and its routes, and `shoot` gives the
// harness the factory from `page`, which builds a new screen on the fake service and, when asked,
// waits, scrolls or opens the sheet. `use` has to come before the first `shoot`, because `SetUp`
// installs no routes. The sign-in state and route overrides last until a later step changes them.
class ReferralPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    auth.commitAccount(true);
  }
  void use(std::shared_ptr<FakeReferralAccount> a) {
    account = std::move(a);
    // Drops overrides such as the 404 and the stall, so they can't answer for the next account.
    service.clearRoutes();
    ReferralsApiFixtures::install(service, account);
  }
  testing::ScreenshotFactory page(bool waitForLoad, std::string scrollTo, bool share) {
    // The string and flags are copied because the factory is used after `page` has returned.
    return [this, waitForLoad, scrollTo, share](Gtk::Widget& at) -> Gtk::Widget* {
      ReferralsSettingsScreenServices s;
      s.api = std::make_shared<ReferralsApiService>(std::make_shared<test::FixedTokenSource>(account->accountToken),
                                                    service.baseUrl() + "/api/v1",
                                                    std::make_shared<platform::HttpClient>());
      s.authState = &auth;
      s.urlLauncher = std::make_shared<testing::FakeUrlLauncher>();
      auto* screen = Gtk::manage(new ReferralsSettingsScreen(at, std::move(s)));
      if (!waitForLoad) return screen;
      dynamic_cast<Gtk::Box&>(at).pack_start(*screen, true, true);
      screen->show();
      // Counts loads that ended, not ones that succeeded, so the error and signed-out pages get
      // past this too.
      EXPECT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() > 0; }, 120000));
      uitest::settle();
      // A name that isn't found is passed over without failing the test, and the picture then
      // shows the page unscrolled.
      if (!scrollTo.empty())
        if (auto* target = uitest::findNamed(screen, scrollTo)) uitest::scrollIntoView(*target);
      if (share) {
        screen->_shareLink();
        // The sheet is looked for under the page's container and under the whole window, as it may
        // open outside `at`.
        EXPECT_TRUE(uitest::pumpUntil([&] { return uitest::findNamed(&at, ReferralsSettingsScreen::kShareSheetName) ||
                                                   uitest::findNamed(at.get_toplevel(), ReferralsSettingsScreen::kShareSheetName); }));
      }
      uitest::settle();
      return nullptr;
    };
  }
  void shoot(const std::string& state, bool waitForLoad = true, std::string scrollTo = {}, bool share = false) {
    testing::ScreenshotChecks checks;
    // Text expected to read the same in each language, such as codes, currency and the service's
    // own wording, so the check doesn't take it for a missed translation.
    checks.untranslated = {"USD", "MARIA15", "SUMMER24", "OLDCODE", "SPRING", "AUTUMN", "WINTER", "https://",
                           "New signup", "Subscription purchased", "Commission earned", "Annual plan", "2026",
                           "15%", "30%", "recurring", "Get off your first year", "Nelvo", "e.g. MYCODE",
                           // The link and the share message as the service words them.
                           "https://nelvo.test/r/maria-k?code=MARIA15",
                           "Get 15 % off Nelvo with my link: https://nelvo.test/r/maria-k?code=MARIA15"};
    auto shots = testing::captureScreenshots("referrals", state, page(waitForLoad, scrollTo, share), checks);
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }

  test::FakeNelvoService service;
  std::shared_ptr<FakeReferralAccount> account = FakeReferralAccount::started();
  AuthStateStore auth;
};

TEST_F(ReferralPictures, States) {
  use(FakeReferralAccount::started());
  shoot("started_hero");
  shoot("started_codes", true, ReferralsSettingsScreen::kActivityName);
  shoot("share", true, {}, true);
  use(FakeReferralAccount::notStarted());
  shoot("setup");
  use(FakeReferralAccount::atCap());
  shoot("at_cap", true, ReferralsSettingsScreen::kActiveCodesName);
  use(FakeReferralAccount::allArchived());
  shoot("all_archived", true, ReferralsSettingsScreen::kArchivedCodesName);
  service.on("GET", ReferralsApiFixtures::kReferralsPath, test::FakeResponse{404, {}, "<html>gone</html>"});
  shoot("error");
  service.stall("GET", ReferralsApiFixtures::kReferralsPath);
  shoot("loading", false);
  auth.commitAccount(false);
  // Replaces the stalled route as well as the account, so the sign-in state is what sets this
  // picture apart from the first.
  use(FakeReferralAccount::started());
  shoot("signed_out");
}

}  // namespace
}  // namespace nelvo

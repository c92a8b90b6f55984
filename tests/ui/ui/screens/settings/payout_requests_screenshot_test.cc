// The payout page's states in English, German and Arabic, framed in the real
// window, for the developer to look at; every picture must be free of cut
// text, a grown window and unreadable text.
#include <gtest/gtest.h>

#include "core/services/account/referrals_payout_api_service.h"
#include "platform/io/http_client.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/payouts_api_fixtures.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/fakes/scroll_into_view.h"
#include "ui/screens/settings/payout_requests_screen.h"

namespace nelvo {
namespace {

using test::PayoutsApiFixtures;

// Pictures the payout page in one state after another against a fake service, and fails if a
// picture reports a problem. The test changes the account or the routes, then `shoot` hands the
// harness a factory that builds a fresh screen whose API and HTTP clients point at the fake.
// Account and routes are shared by the whole sequence and go back only where a step puts them
// back, so the order of the steps matters.
class PayoutPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    PayoutsApiFixtures::install(service, account);
  }
  testing::ScreenshotFactory page(bool waitForLoad, bool scrollToEnd) {
    return [this, waitForLoad, scrollToEnd](Gtk::Widget& at) -> Gtk::Widget* {
      PayoutRequestsScreenServices s;
      s.api = std::make_shared<ReferralsPayoutApiService>(std::make_shared<test::FixedTokenSource>(account->accountToken),
                                                          service.baseUrl() + "/api/v1",
                                                          std::make_shared<platform::HttpClient>());
      s.urlLauncher = std::make_shared<testing::FakeUrlLauncher>();
      auto* screen = Gtk::manage(new PayoutRequestsScreen(at, std::move(s)));
      // A load that never ends can't be waited for, so here the screen goes back unplaced; the
      // waiting path packs it itself and returns null.
      if (!waitForLoad) return screen;
      // Placed here, so the meter runs to its end before the picture.
      dynamic_cast<Gtk::Box&>(at).pack_start(*screen, true, true);
      screen->show();
      // A page without a meter is ready once loading ends; one with a meter must also have it
      // mapped and at rest.
      EXPECT_TRUE(uitest::pumpUntil([&] {
        auto* meter = uitest::findNamed<PayoutThresholdMeter>(screen, PayoutThresholdMeter::kName);
        return !screen->loading() && (!meter || (meter->get_mapped() && !meter->animating()));
      }));
      if (auto* history = uitest::findNamed(screen, PayoutRequestsScreen::kHistoryName); history && scrollToEnd)
        uitest::scrollIntoView(*history);
      uitest::settle();
      return nullptr;
    };
  }
  void shoot(const std::string& state, bool waitForLoad = true, bool scrollToEnd = false) {
    testing::ScreenshotChecks checks;
    checks.untranslated = {"USD", "Stripe", "for March", "unknown"};
    auto shots = testing::captureScreenshots("payouts", state, page(waitForLoad, scrollToEnd), checks);
    // A failed ASSERT leaves only this helper, so the test still goes on to the next state.
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }

  test::FakeNelvoService service;
  std::shared_ptr<test::FakePayoutAccount> account = std::make_shared<test::FakePayoutAccount>();
};

TEST_F(PayoutPictures, States) {
  shoot("eligible");
  account->availableMinor = 1250;
  shoot("below_minimum");
  account->availableMinor = 7500;
  account->automaticPayouts = true;
  shoot("stripe_required");
  // Switched off again, or the Stripe state would carry over into the later pictures.
  account->automaticPayouts = false;
  account->addRequest(3000, "processing", "for March");
  shoot("pending");
  account->requests.clear();
  account->addRequest(1999, "rejected");
  account->addRequest(2500, "paid", "for March");
  account->addRequest(4000, "failed");
  account->addRequest(100, "refunded");
  shoot("history", true, true);
  service.on("GET", PayoutsApiFixtures::kPayoutsPath, test::FakeResponse{404, {}, "<html>gone</html>"});
  shoot("error");
  service.stall("GET", PayoutsApiFixtures::kPayoutsPath);
  // The stalled request keeps the page loading, so waiting for the load would only time out.
  shoot("loading", false);
}

}  // namespace
}  // namespace nelvo

// The campaign binder on the virtual clock against the fake service, with
// the real dialog in the root overlay: when it checks, what it skips, its
// waits for other prompts and for a navigator, the once-per-device rule,
// the close that records and reports, and what the call to action opens.
#include "ui/widgets/in_app_promo_ui_binder.h"

#include <gtest/gtest.h>

#include "core/ads/ad_prompt_gate.h"
#include "core/services/notifications/in_app_promo_api_service.h"
#include "core/services/notifications/in_app_promo_local_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/io/preferences.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/promo_api_fixtures.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/widgets/in_app_promo_campaign_dialog.h"

namespace nelvo {
namespace {

using PromoBinder = InAppPromoUiBinder;
using PromoDialog = InAppPromoCampaignDialog;
using platform::Millis;
using test::PromoApiFixtures;

// Upper limit in real milliseconds for the waits below; each ends as soon as its condition holds,
// and virtual time stands still meanwhile.
constexpr int kPromoWaitMs = 60000;

// Fixture that points the binder's hooks at a fake service, account and link launcher but keeps
// the real dialog. Tests advance the virtual clock for the binder's delays and use the real-time
// waits for HTTP answers and dialogs.
class InAppPromoBinderTest : public uitest::RootOverlayFixture {
 protected:
  // The binder's state is static, so it is reset here and again in TearDown; otherwise a pending
  // check or the finishedChecks() count would carry over into the next test.
  void SetUp() override {
    PromoBinder::resetForTesting();
    RootOverlayFixture::SetUp();
    PromoApiFixtures::install(service, campaigns);
    auto& b = env.services().promoBinder;
    // This hook and hasBearerToken share the one account object, so a token that a test clears
    // after SetUp is already gone at the next check.
    b.api = [this] {
      return std::make_shared<InAppPromoApiService>(account, service.baseUrl() + "/api/v1",
                                                    std::make_shared<platform::HttpClient>());
    };
    b.hasBearerToken = [this] { return account->isAuthenticated(); };
    b.showDialog = [this](InAppPromoCampaign c, Gtk::Widget& context) {
      return showInAppPromoCampaignDialog(std::move(c), context, launcher);
    };
    logs = AppLogger::appLogStream().listen([this](const std::string& line) { lines.push_back(line); });
  }
  // The order matters: closing the modals lets a presentation under way finish, and the wait gives
  // it time to do so while the overlay and the services still exist. Only then are the binder's
  // state and the window taken down.
  void TearDown() override {
    overlay->closeAllModals();
    uitest::pumpRealTimeOnly([] { return !PromoBinder::isPresenting(); }, kPromoWaitMs);
    PromoBinder::resetForTesting();
    RootOverlayFixture::TearDown();
  }
  // The root key without letting virtual time move (settle() would).
  void attachRootKeyHoldingTime() {
    // Does by hand what attaching the key needs and waits in real time, so a test can do this
    // between two clock steps without a binder delay running out.
    navigator->setKey(&rootNavigatorKey());
    platform::spawn(navigator->pushNamed("home"));
    ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return navigator->currentRouteName() == "home"; }, kPromoWaitMs));
  }
  std::vector<test::FakeRequest> fetches() { return service.requests("GET", PromoApiFixtures::kActivePath); }
  bool waitFor(const std::function<bool()>& done) { return uitest::pumpRealTimeOnly(done, kPromoWaitMs); }
  // finishedChecks() counts up from the last reset, so n is a total for the test, not a number of
  // further checks.
  bool waitForChecks(int n) { return waitFor([n] { return PromoBinder::finishedChecks() >= n; }); }
  bool dialogOpen() { return overlay->openModalCount() == 1 && uitest::findNamed(topContent(), PromoDialog::kName); }
  // Runs the work already due on the virtual clock first, so that log lines still waiting there
  // reach the listener before the count. The count covers the whole test, so callers that need one
  // step's lines take a difference.
  int logLinesWith(const std::string& text) {
    clock->runPending();
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  void serve(const std::string& trigger, nlohmann::json campaign) {
    PromoApiFixtures::serve(service, campaigns, trigger, campaign);
  }

  // Declared before the other members, so it is destroyed after them and they can still use
  // virtual time while they go.
  platform::ScopedVirtualClock clock;
  test::FakeNelvoService service;
  std::shared_ptr<test::FakePromoCampaigns> campaigns = std::make_shared<test::FakePromoCampaigns>();
  std::shared_ptr<test::PromoBearerAccount> account =
      std::make_shared<test::PromoBearerAccount>(std::string("promo-token-7c1a"));
  std::shared_ptr<testing::FakeUrlLauncher> launcher = std::make_shared<testing::FakeUrlLauncher>();
  platform::Subscription logs;
  std::vector<std::string> lines;
};

TEST_F(InAppPromoBinderTest, BindFetchesTheImmediateCampaignAt1800MsOnceAndAClickOutsideRecordsIt) {
  attachRootKeyHoldingTime();
  serve("immediate", PromoApiFixtures::campaign(11));
  const int before = AdPromptGate::count();
  PromoBinder::bind();
  PromoBinder::bind();
  // The two steps pin the start-up delay from both sides: nothing is fetched at 1799 ms, and the
  // check leaves its pending state at 1800 ms.
  clock->advance(Millis(1799));
  EXPECT_TRUE(PromoBinder::hasPendingCheck());
  EXPECT_TRUE(fetches().empty());
  clock->advance(Millis(1));
  EXPECT_FALSE(PromoBinder::hasPendingCheck());
  ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
  ASSERT_EQ(fetches().size(), 1u);
  EXPECT_EQ(fetches()[0].queryParam("trigger"), std::optional<std::string>("immediate"));
  EXPECT_EQ(AdPromptGate::count(), before + 1);
  EXPECT_TRUE(PromoBinder::isPresenting());
  // Shown is recorded as soon as the dialog is open, dismissed only once it closes; the shown mark
  // alone therefore has to survive a run that ends with the dialog up.
  EXPECT_TRUE(env.services().promoSeen().wasShown("11"));
  EXPECT_FALSE(env.services().promoSeen().wasDismissed("11"));
  EXPECT_FALSE(PromoBinder::hasPendingCheck()) << "the second bind scheduled nothing";

  clickOutside();
  // The flag, the POST to the service and the log line need not arrive in the same turn, so all
  // three are awaited together before the counts are checked.
  ASSERT_TRUE(waitFor([&] {
    return !PromoBinder::isPresenting() && service.requests("POST", PromoApiFixtures::dismissPath(11)).size() == 1 &&
           logLinesWith("In-app promo closed campaign=11 trigger=immediate accepted=false") == 1;
  }));
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_EQ(AdPromptGate::count(), before);
  EXPECT_TRUE(env.services().promoSeen().wasShown("11"));
  EXPECT_TRUE(env.services().promoSeen().wasDismissed("11"));

  // A new process over the same preferences never shows it again.
  PromoBinder::resetForTesting();
  // The check runs and fetches again, which makes two fetches, but the stored mark for campaign 11
  // keeps the dialog closed, so no second dismissal is posted either.
  PromoBinder::bind();
  clock->advance(PromoBinder::kStartDelay);
  ASSERT_TRUE(waitForChecks(1));
  EXPECT_EQ(fetches().size(), 2u);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_EQ(service.requests("POST", PromoApiFixtures::dismissPath(11)).size(), 1u);
}

TEST_F(InAppPromoBinderTest, APostConnectCheckSoonAfterBindReplacesTheStartUpCheck) {
  attachRootKeyHoldingTime();
  PromoBinder::bind();
  clock->advance(Millis(500));
  // The after-connect delay is 1100 ms, so this check falls due at 500 + 1100 = 1600 ms, ahead of
  // the start-up check's 1800 ms.
  PromoBinder::scheduleAfterVpnConnect();
  clock->advance(Millis(1099));
  EXPECT_TRUE(fetches().empty());
  clock->advance(Millis(1));
  ASSERT_TRUE(waitForChecks(1));
  ASSERT_EQ(fetches().size(), 1u);
  EXPECT_EQ(fetches()[0].queryParam("trigger"), std::optional<std::string>("after_vpn_connect"));
  // Past the start-up check's time: nothing is left to run.
  clock->advance(Millis(1000));
  // The clock now stands at 2600 ms; a start-up check that had not been replaced would have run at
  // 1800 ms and made a second fetch.
  EXPECT_FALSE(PromoBinder::hasPendingCheck());
  EXPECT_EQ(PromoBinder::finishedChecks(), 1);
  EXPECT_EQ(fetches().size(), 1u);
}

TEST_F(InAppPromoBinderTest, AnAfterConnectCampaignWaitsForAConnect) {
  attachRootKeyHoldingTime();
  // The service offers the same campaign whatever the trigger asked.
  const auto campaign = PromoApiFixtures::campaign(21, "Faster now", "Connected: try the new servers", "after_vpn_connect");
  // Both triggers get an answer, so what holds the dialog back at start-up is the trigger named in
  // the campaign itself, not an empty reply. The skipped campaign is not marked as shown, which
  // leaves it free for the connect below.
  serve("immediate", campaign);
  serve("after_vpn_connect", campaign);
  PromoBinder::bind();
  clock->advance(PromoBinder::kStartDelay);
  ASSERT_TRUE(waitForChecks(1));
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_FALSE(env.services().promoSeen().wasShown("21"));

  PromoBinder::scheduleAfterVpnConnect();
  clock->advance(PromoBinder::kAfterConnectDelay);
  ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
  EXPECT_EQ(fetches().size(), 2u);

  // An immediate campaign never opens after a connect.
  overlay->closeAllModals();
  ASSERT_TRUE(waitFor([] { return !PromoBinder::isPresenting(); }));
  serve("after_vpn_connect", PromoApiFixtures::campaign(22));
  // Taken as a baseline because the earlier checks are in the total; the wait then ends on the
  // check this connect starts.
  const int checks = PromoBinder::finishedChecks();
  PromoBinder::scheduleAfterVpnConnect();
  clock->advance(PromoBinder::kAfterConnectDelay);
  ASSERT_TRUE(waitForChecks(checks + 1));
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_FALSE(env.services().promoSeen().wasShown("22"));
}

TEST_F(InAppPromoBinderTest, AnotherOpenPromptOrARemovedServerNoticeMakesItRetryEvery1200Ms) {
  attachRootKeyHoldingTime();
  serve("immediate", PromoApiFixtures::campaign(31));
  bool removedNotice = true;
  env.services().promoBinder.removedServerNoticePending = [&] { return removedNotice; };
  // Stands for another prompt being open. Together with the pending notice it gives two separate
  // reasons to wait, which are lifted one after the other.
  AdPromptGate::raise();
  PromoBinder::bind();
  clock->advance(PromoBinder::kStartDelay);
  ASSERT_TRUE(waitForChecks(1));
  // Rounds 2 and 3: each is still outstanding after 1199 ms and finishes after 1200 ms. A blocked
  // round counts as a finished check and schedules the next one.
  for (int retry = 2; retry <= 3; ++retry) {
    EXPECT_TRUE(PromoBinder::hasPendingCheck());
    clock->advance(Millis(1199));
    EXPECT_EQ(PromoBinder::finishedChecks(), retry - 1);
    clock->advance(Millis(1));
    ASSERT_TRUE(waitForChecks(retry));
  }
  AdPromptGate::lower();
  // The removed-server notice still waits: one more round.
  clock->advance(PromoBinder::kPromptRetryDelay);
  ASSERT_TRUE(waitForChecks(4));
  // Four rounds have passed without a request, so the binder looks at the blocking prompts before
  // it asks the service.
  EXPECT_TRUE(fetches().empty());
  removedNotice = false;
  clock->advance(PromoBinder::kPromptRetryDelay);
  ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
  EXPECT_EQ(fetches().size(), 1u);
}

TEST_F(InAppPromoBinderTest, WithoutANavigatorTheSameCampaignIsTriedAgainAt1500MsWithoutANewFetch) {
  // The root navigator key is left empty: no page to show the dialog on.
  serve("immediate", PromoApiFixtures::campaign(41));
  PromoBinder::bind();
  clock->advance(PromoBinder::kStartDelay);
  ASSERT_TRUE(waitForChecks(1));
  EXPECT_EQ(fetches().size(), 1u);
  // A campaign with no page to go on is kept for a retry and not marked as shown; marking it here
  // would use up its one showing unseen.
  EXPECT_TRUE(PromoBinder::hasPendingCheck());
  EXPECT_FALSE(env.services().promoSeen().wasShown("41"));
  // The service stops offering it; the retry still has it.
  campaigns->activeByTrigger.clear();
  clock->advance(Millis(1499));
  EXPECT_EQ(PromoBinder::finishedChecks(), 1);
  // Time must hold still here: the retry is 1 ms away and has to find the navigator in place when
  // it runs.
  attachRootKeyHoldingTime();
  clock->advance(Millis(1));
  ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_TRUE(env.services().promoSeen().wasShown("41"));
}

TEST_F(InAppPromoBinderTest, WithoutATokenNothingIsAsked) {
  attachRootKeyHoldingTime();
  serve("immediate", PromoApiFixtures::campaign(51));
  account->token.reset();
  PromoBinder::bind();
  clock->advance(PromoBinder::kStartDelay);
  ASSERT_TRUE(waitForChecks(1));
  // Counts requests of every kind, not just campaign fetches. The check still finishes, which is
  // what the wait above relies on.
  EXPECT_EQ(service.requestCount(), 0u);
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

TEST_F(InAppPromoBinderTest, TheCallToActionOpensHttpsInTheBrowserRoutesInAppLinksAndRefusesHttp) {
  attachRootKeyHoldingTime();
  // One call to action: the extra campaign fields, then the links expected in the browser, the
  // route expected on top and the number of refusals expected in the log.
  struct CtaCase {
    const char* name;
    nlohmann::json extra;
    std::vector<std::string> launched;
    std::string route;
    int refusedLines;
  };
  const std::vector<CtaCase> cases = {
      {"https", {{"cta_url", "https://nelvo.test/offer?c=1"}}, {"https://nelvo.test/offer?c=1"}, "home", 0},
      {"in-app link", {{"deep_link", "nelvo://notifications"}, {"cta_url", "https://nelvo.test/x"}}, {},
       "notifications", 0},
      {"cleartext http", {{"cta_url", "http://nelvo.test/offer"}}, {}, "home", 1},
      {"https without a host", {{"cta_url", "https:///offer"}}, {}, "home", 1},
      {"no link", nlohmann::json::object(), {}, "home", 0},
  };
  // Raised before use, so the five cases run as campaigns 71 to 75.
  std::int64_t id = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher->launched.clear();
    navigator->popUntilFirst();
    ASSERT_TRUE(waitFor([&] { return navigator->currentRouteName() == "home"; }));
    // A campaign of its own: the shown set must not hold it back.
    auto campaign = PromoApiFixtures::campaign(++id);
    for (auto& [k, v] : c.extra.items()) campaign[k] = v;
    serve("immediate", campaign);
    const int refusedBefore = logLinesWith("In-app promo link refused");
    const int before = AdPromptGate::count();
    // Starts the presentation directly, without bind() and its 1800 ms delay.
    platform::spawn(PromoBinder::_present("immediate", std::nullopt));
    ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
    auto* cta = uitest::findNamed(topContent(), PromoDialog::kCtaName);
    ASSERT_NE(cta, nullptr);
    uitest::clickThroughServer(*cta, *window);
    ASSERT_TRUE(waitFor([&] {
      return !PromoBinder::isPresenting() && overlay->openModalCount() == 0 &&
             logLinesWith("In-app promo closed campaign=" + std::to_string(id) + " trigger=immediate accepted=true") == 1;
    }));
    EXPECT_EQ(AdPromptGate::count(), before);
    // The link may be followed after the dialog has closed, so the route and the launched list are
    // awaited, not read at once.
    ASSERT_TRUE(waitFor([&] { return navigator->currentRouteName() == c.route && launcher->launched == c.launched; }))
        << navigator->currentRouteName();
    EXPECT_EQ(logLinesWith("In-app promo link refused") - refusedBefore, c.refusedLines);
    EXPECT_TRUE(env.services().promoSeen().wasDismissed(std::to_string(id)));
  }
}

// The co_return is never reached, but it makes this function a coroutine, so the throw happens
// inside the task's body as it would in a real dialog that fails while showing.
platform::Task<std::optional<bool>> promoDialogThatFails(InAppPromoCampaign, Gtk::Widget&) {
  throw std::runtime_error("no surface to draw on");
  co_return std::nullopt;
}

TEST_F(InAppPromoBinderTest, ADialogThatFailsStillReleasesTheCountAndTheFlag) {
  attachRootKeyHoldingTime();
  serve("immediate", PromoApiFixtures::campaign(81));
  env.services().promoBinder.showDialog = [](InAppPromoCampaign c, Gtk::Widget& context) {
    return promoDialogThatFails(std::move(c), context);
  };
  const int before = AdPromptGate::count();
  platform::spawn(PromoBinder::_present("immediate", std::nullopt));
  ASSERT_TRUE(waitForChecks(1));
  EXPECT_FALSE(PromoBinder::isPresenting());
  EXPECT_EQ(AdPromptGate::count(), before);
  // The shown mark is set although nothing appeared, so a campaign whose dialog fails is not
  // offered again on each check.
  EXPECT_TRUE(env.services().promoSeen().wasShown("81"));
  EXPECT_EQ(logLinesWith("In-app promo dialog failed"), 1);
}

TEST(InAppPromoDialogPictures, PromoDialog) {
  test::AppTestEnv env;
  auto launcher = std::make_shared<testing::FakeUrlLauncher>();
  InAppPromoCampaign campaign = InAppPromoCampaign::fromJson(
      {{"id", 5}, {"title", "Spring offer"}, {"body", "Three months free when you take the yearly plan this week."},
       {"cta_label", "Claim my months"}});
  testing::ScreenshotChecks checks;
  checks.sizes = {{PromoMascotTile::kName, PromoMascotTile::kSize, PromoMascotTile::kSize}};
  // The campaign's texts come from its data and "Not now" is a fixed label, so they read the same
  // in every picture and are listed as exempt from the translation check.
  checks.untranslated = {campaign.title, campaign.body, campaign.ctaLabel, PromoDialog::kNotNowLabel};
  auto shots = testing::captureScreenshots("promo", "dialog", [&](Gtk::Widget& page) -> Gtk::Widget* {
    platform::Navigator::of(page)->setKey(&rootNavigatorKey());
    platform::spawn(showInAppPromoCampaignDialog(campaign, *rootNavigatorKey().currentContext(), launcher));
    // Nothing is handed back to place on the page, because the dialog opens itself through the
    // root navigator key.
    return nullptr;
  }, checks);
  ASSERT_EQ(shots.size(), 3u);
  for (const auto& shot : shots) {
    EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
    EXPECT_EQ(shot.texts, (std::vector<std::string>{campaign.title, campaign.body, campaign.ctaLabel, "Not now"}))
        << shot.path;
  }
}

TEST_F(InAppPromoBinderTest, TheDialogIsAtMost360WideWithItsTileAt128) {
  attachRootKeyHoldingTime();
  // Shown without the binder, so neither the prompt count nor the shown record plays a part here.
  platform::spawn(showInAppPromoCampaignDialog(InAppPromoCampaign::fromJson(PromoApiFixtures::campaign(3)),
                                               *rootNavigatorKey().currentContext(), launcher));
  ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
  auto* dialog = uitest::findNamed(topContent(), PromoDialog::kName);
  auto* tile = uitest::findNamed<PromoMascotTile>(dialog, PromoMascotTile::kName);
  ASSERT_NE(tile, nullptr);
  // GTK reports a width of 1 before the first layout, so the sizes are read only after a real
  // allocation.
  ASSERT_TRUE(waitFor([&] { return tile->get_allocated_width() > 1; }));
  EXPECT_LE(dialog->get_allocated_width(), 360);
  EXPECT_EQ(tile->get_allocated_width(), 128);
  EXPECT_EQ(tile->get_allocated_height(), 128);
  EXPECT_TRUE(tile->hasPicture());
  // "Not now" answers false and leaves the links alone.
  auto* notNow = uitest::findNamed(dialog, PromoDialog::kNotNowName);
  ASSERT_NE(notNow, nullptr);
  uitest::clickThroughServer(*notNow, *window);
  ASSERT_TRUE(waitFor([&] { return overlay->openModalCount() == 0; }));
  EXPECT_TRUE(launcher->launched.empty());
}

}  // namespace
}  // namespace nelvo

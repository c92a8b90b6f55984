// The referrals page against the stateful fake account with the real
// service, clicked and typed into under Xvfb: what each state shows, the
// link and code copies on the X clipboard, creating (blank, trimmed, one at
// a time, rate-limited with its wait on the virtual clock), archiving and
// restoring, the share sheet, and the quiet reload on a return to the
// foreground.
#include "ui/screens/settings/referrals_settings_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cctype>
#include <functional>
#include <gtkmm/clipboard.h>

#include "core/services/account/referrals_api_service.h"
#include "core/services/auth/auth_state_store.h"
#include "l10n/app_localizations.h"
#include "platform/async/io_activity.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/app_lifecycle.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/referrals_api_fixtures.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/referral_program_panels.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakeReferralAccount;
using test::FakeReferralRefusal;
using test::FakeResponse;
using test::FakeToggleAnswer;
using test::ReferralsApiFixtures;
using Page = ReferralsSettingsScreen;

// Drives the referrals page through its widgets and checks both what it shows and what it sends. A
// test installs an account, which also sets the fake service's routes, then opens the page;
// `services` reads the account's token, so that order is required. Clicks and typing go in through
// the window, and results are read back as label text, snack bars, recorded requests and the
// `shares` and `events` lists. Two smaller fixtures follow: one adds a virtual clock for the wait
// after a rate limit, the other lays out the statistics row alone in a window.
class ReferralsSettingsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below already use `navigator` and `env`.
    RootOverlayFixture::SetUp();
    attachRootKey();
    // A bare label is enough here: the payout button's test looks only at the name of the route it
    // lands on.
    navigator->addRoute(Page::kPayoutsRouteName, [](const platform::RouteSettings&) -> Gtk::Widget* {
      auto* page = Gtk::manage(new Gtk::Label("payouts"));
      page->set_name("payouts_stand_in");
      page->show();
      return page;
    });
    env.services().authState().commitAccount(true);
  }
  void TearDown() override {
    // Open sheets are closed and settled while the window and overlay still exist, before the base
    // class takes them down.
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  void install(std::shared_ptr<FakeReferralAccount> a) {
    account = std::move(a);
    // Installing the same account a second time puts the normal routes back after a test has
    // overridden one.
    ReferralsApiFixtures::install(service, account);
  }
  ReferralsSettingsScreenServices services() {
    ReferralsSettingsScreenServices s;
    s.api = std::make_shared<ReferralsApiService>(std::make_shared<test::FixedTokenSource>(account->accountToken),
                                                  service.baseUrl() + "/api/v1", std::make_shared<platform::HttpClient>());
    s.authState = &env.services().authState();
    // The same instance the tests call `notifyResumed` on, which is how a return to the foreground
    // reaches the page.
    s.lifecycle = &platform::AppLifecycle::instance();
    s.urlLauncher = launcher;
    // Both callbacks append to fixture members, so a test can check how often something was
    // reported and in what order.
    s.reportShare = [this](const std::string& channel) { shares.push_back(channel); };
    s.reportEvent = [this](const std::string& event) { events.push_back(event); };
    return s;
  }
  void open(bool waitForLoad = true) {
    pushPage(Page::kRouteName, screen, [this] { return Gtk::manage(new Page(*navigator, services())); }, waitForLoad);
  }
  // Null both before the page is open and when it holds no such widget, so absence can be tested
  // directly.
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  // Joins the visible labels with "|", so one comparison covers wording and order, as in "You
  // earn|30%|recurring".
  std::string textOf(const std::string& name) { return uitest::visibleLabelsUnder(part(name)); }
  int count(const std::string& name) { return screen ? uitest::countNamed(screen, name) : 0; }
  // Finding a widget isn't enough for parts that stay in the tree while hidden, so this also asks
  // for visible and mapped.
  bool shown(const std::string& name) {
    auto* w = part(name);
    return w && w->is_visible() && w->get_mapped();
  }
  void click(Gtk::Widget* w) { clickOnPage(w); }
  // Needs an open page that has the create field; `type` uses the result without a null check.
  Gtk::Entry* field() { return uitest::findNamed<Gtk::Entry>(screen, Page::kCodeFieldName); }
  void type(const std::string& text) {
    // Emptied first, since typed keys add to the text already there.
    field()->set_text("");
    uitest::scrollIntoView(*field());
    uitest::typeInto(*field(), *window, text);
  }
  std::string snackText() {
    // No snack bar, or one without a widget yet, reads as empty text, so `waitSnack` simply keeps
    // waiting.
    auto snack = overlay->currentSnackBar();
    return snack && snack->widget() ? uitest::visibleLabelsUnder(snack->widget()) : "";
  }
  bool waitSnack(const std::string& text) { return uitest::pumpUntil([&] { return snackText() == text; }); }
  // Counts requests that reached the service, so each retry of one create adds to it.
  std::size_t posts() { return service.requests("POST", ReferralsApiFixtures::kCodesPath).size(); }
  std::size_t gets() { return service.requests("GET", ReferralsApiFixtures::kReferralsPath).size(); }
  // Walks the list depth first and joins the codes in the order shown, for example
  // "MARIA15,SUMMER24". A missing list gives an empty string, the same as a list without codes, so
  // tests that care about the difference check `part` as well.
  std::string codesUnder(const std::string& listName) {
    std::string out;
    if (auto* list = part(listName)) {
      std::vector<Gtk::Widget*> stack{list};
      std::vector<std::string> found;
      std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
        if (w->get_name() == Page::kCodeTextName)
          if (auto* label = dynamic_cast<Gtk::Label*>(w)) found.push_back(label->get_text());
        if (auto* c = dynamic_cast<Gtk::Container*>(w))
          for (auto* child : c->get_children()) walk(child);
      };
      walk(list);
      for (const auto& code : found) out += (out.empty() ? "" : ",") + code;
    }
    return out;
  }
  // The n-th control named `name` inside the list named `listName`.
  Gtk::Widget* controlIn(const std::string& listName, const std::string& name, int index = 0) {
    // Each row repeats the same control names, so the match is picked by its place in the
    // depth-first walk, counted from 0. Past the last match the result is null.
    std::vector<Gtk::Widget*> found;
    std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
      if (w->get_name() == name) found.push_back(w);
      if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (auto* child : c->get_children()) walk(child);
    };
    if (auto* list = part(listName)) walk(list);
    return index < static_cast<int>(found.size()) ? found[index] : nullptr;
  }

  test::FakeNelvoService service;
  std::shared_ptr<FakeReferralAccount> account;
  std::shared_ptr<testing::FakeUrlLauncher> launcher = std::make_shared<testing::FakeUrlLauncher>();
  std::vector<std::string> shares;
  std::vector<std::string> events;
  // Set when `open` pushes the page; until then `part` and `count` answer null and 0.
  Page* screen = nullptr;
};

TEST_F(ReferralsSettingsScreenTest, SignedOutShowsOnlyTheBannerAndASignInRefusalShowsItWithRetry) {
  install(FakeReferralAccount::started());
  env.services().authState().commitAccount(false);
  open();
  // A signed-out page still counts a finished load, which gives the test something to wait for
  // before it checks what is absent.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() == 1; }));
  uitest::settle();
  EXPECT_EQ(textOf(Page::kSignInName), "Sign in with email to view referrals.");
  for (const char* absent : {ReferralsStatsRow::kName, ReferralsProgramHero::kName, Page::kShareRowName,
                             Page::kActiveCodesName, Page::kErrorName, Page::kSpinnerName})
    EXPECT_EQ(part(absent), nullptr) << absent;
  EXPECT_FALSE(screen->heroShown());

  // No reload is asked for here: the page has to notice the sign-in by itself.
  env.services().authState().commitAccount(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kActiveCodesName) != nullptr; }));
  EXPECT_EQ(part(Page::kSignInName), nullptr);

  service.on("GET", ReferralsApiFixtures::kReferralsPath,
             FakeResponse::json(401, json{{"message", "Unauthenticated."}, {"error_code", "not_authenticated"}}));
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kErrorName) != nullptr; }));
  EXPECT_EQ(textOf(Page::kErrorName), "Sign in with email to view referrals.");
  // A refused sign-in drops the data already loaded, unlike the failed quiet reload further down,
  // which keeps it.
  EXPECT_FALSE(screen->overview().has_value());
  // Puts the working route back before the click, or Retry would meet the same 401.
  ReferralsApiFixtures::install(service, account);
  click(part(Page::kRetryName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kActiveCodesName) != nullptr; }));
}

TEST_F(ReferralsSettingsScreenTest, TheSetUpContentShowsTheStatisticsTheHintAndRetry) {
  install(FakeReferralAccount::notStarted());
  open();
  EXPECT_NE(part(ReferralsStatsRow::kName), nullptr);
  EXPECT_EQ(count(ReferralsStatsRow::kTileName), 3);
  EXPECT_EQ(textOf(Page::kSetupHintName),
            "Your referral link is being set up. Pull down or tap Refresh in a moment.");
  EXPECT_NE(textOf(Page::kSetupName).find("Start earning with referrals"), std::string::npos);
  EXPECT_EQ(part(Page::kShareRowName), nullptr);
  EXPECT_EQ(part(Page::kCodesHeaderName), nullptr);
  // A reward alone: one wide card.
  EXPECT_TRUE(screen->heroShown());
  EXPECT_EQ(count(ReferralBenefitCard::kName), 1);
  EXPECT_EQ(textOf(ReferralBenefitCard::kName), "You earn|30%|recurring");
  // The count is taken before the click. Waiting for `loading` to be false alone could succeed
  // before the retry had begun.
  const auto before = gets();
  click(part(Page::kRetryName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return gets() == before + 1 && !screen->loading(); }));
}

TEST_F(ReferralsSettingsScreenTest, TheStartedContentShowsEverySectionInOrder) {
  install(FakeReferralAccount::started());
  open();
  EXPECT_TRUE(screen->heroShown());
  // The top bar takes on the hero's colour while the hero is shown.
  EXPECT_EQ(screen->scaffold()->barColor(), ReferralProgramRules::kHeroYellow);
  EXPECT_EQ(count(ReferralBenefitCard::kName), 2);
  EXPECT_EQ(textOf(ReferralsProgramHero::kCookieName), "30-day attribution window");
  EXPECT_EQ(textOf(ReferralsStatsRow::kName), "Referrals|12 referrals|Available balance|30.00 USD|Pending|12.50 USD");
  EXPECT_EQ(textOf(Page::kLinkName), "https://nelvo.test/r/maria-k?code=MARIA15");
  // The balance of 30.00 plus the missing 20.00 makes the 50.00 minimum that the all-archived test
  // sees in its banner.
  EXPECT_EQ(textOf(ReferralsPayoutBanner::kHeadlineName), "20.00 USD more to minimum payout");
  EXPECT_NE(part(ReferralsPayoutBanner::kBarName), nullptr);
  // Archived codes count towards the limit: two active and one archived make 3 of 5.
  EXPECT_EQ(textOf(Page::kCodesHeaderName), "Create referral code|3 of 5 codes");
  EXPECT_TRUE(shown(Page::kCreateRowName));
  EXPECT_EQ(codesUnder(Page::kActiveCodesName), "MARIA15,SUMMER24");
  EXPECT_EQ(codesUnder(Page::kArchivedCodesName), "OLDCODE");
  const std::string active = textOf(Page::kActiveCodesName);
  EXPECT_NE(active.find("Starter"), std::string::npos);
  EXPECT_NE(active.find("Create another code to unlock archiving this one."), std::string::npos);
  EXPECT_NE(textOf(Page::kArchivedCodesName).find("Not shareable while archived. Tap Restore to use again."),
            std::string::npos);
  EXPECT_EQ(count(Page::kActivityRowName), 3);
  EXPECT_EQ(part(Page::kNoActiveHintName), nullptr);
  // Compares the whole list, so a second report of the opening would fail as well.
  EXPECT_EQ(events, std::vector<std::string>{"referrals_screen_opened"});

  // The default code's archive button does nothing.
  auto* locked = dynamic_cast<ClickableWidget*>(controlIn(Page::kActiveCodesName, Page::kArchiveName, 0));
  // The cast gives null if the control is missing or of another type, so this guards the call
  // below against both.
  ASSERT_NE(locked, nullptr);
  EXPECT_FALSE(locked->enabled());

  click(part(ReferralsPayoutBanner::kButtonName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == Page::kPayoutsRouteName; }));
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == Page::kRouteName; }));
  // The hero must still be there once the payout route has been popped off the page.
  EXPECT_TRUE(screen->heroShown());
}

TEST_F(ReferralsSettingsScreenTest, WithEveryCodeArchivedThereIsNothingToShareAndRestoreBringsOneBack) {
  install(FakeReferralAccount::allArchived());
  open();
  EXPECT_EQ(part(Page::kShareRowName), nullptr);
  EXPECT_EQ(textOf(Page::kNoActiveHintName),
            "No active referral code. Restore a code below or create a new one to share.");
  EXPECT_EQ(textOf(ReferralsPayoutBanner::kHeadlineName), "Ready for payout — minimum 50.00 USD");
  EXPECT_EQ(part(Page::kActiveCodesName), nullptr);
  EXPECT_EQ(count(Page::kRestoreName), 3);
  // Index 1 is the second archived code, SUMMER24. The other two must stay archived in their old
  // order.
  click(controlIn(Page::kArchivedCodesName, Page::kRestoreName, 1));
  EXPECT_TRUE(waitSnack("Referral code restored."));
  // The message can come up before the toggle has ended, so the lists are read only once no code
  // is marked as toggling.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->togglingId(); }));
  EXPECT_EQ(codesUnder(Page::kActiveCodesName), "SUMMER24");
  EXPECT_EQ(codesUnder(Page::kArchivedCodesName), "MARIA15,OLDCODE");
  EXPECT_NE(part(Page::kShareRowName), nullptr);
  EXPECT_EQ(events.back(), "referral_code_restored");
  // The path is built from the id of `items[1]`, the code just restored, so the single PATCH found
  // there proves that the right code was sent.
  const auto patches = service.requests("PATCH", ReferralsApiFixtures::codePath(account->items[1]["id"].get<std::int64_t>()));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, R"({"is_active":true})");
}

TEST_F(ReferralsSettingsScreenTest, CopiesGoToTheXClipboardWithTheirMessage) {
  install(FakeReferralAccount::started());
  open();
  // Known text goes in first, so something left on the clipboard can't pass for a copy.
  Gtk::Clipboard::get()->set_text("before");
  click(part(Page::kCopyLinkName));
  EXPECT_TRUE(waitSnack("Copied Referral link"));
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "https://nelvo.test/r/maria-k?code=MARIA15");
  // Copying the link counts as a share, while copying a bare code below adds nothing to the list.
  EXPECT_EQ(shares, std::vector<std::string>{"copy"});

  click(controlIn(Page::kActiveCodesName, Page::kCopyCodeName, 1));
  EXPECT_TRUE(waitSnack("Copied Referral code"));
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "SUMMER24");
  EXPECT_EQ(shares.size(), 1u);

  // Clicking the link text itself copies and reports just like the button, which takes the count
  // from 1 to 2.
  click(part(Page::kLinkName));
  EXPECT_TRUE(waitSnack("Copied Referral link"));
  EXPECT_EQ(shares.size(), 2u);
}

TEST_F(ReferralsSettingsScreenTest, TheShareSheetShowsTheMessageAndReportsWhenItCloses) {
  install(FakeReferralAccount::started());
  open();
  click(part(Page::kShareName));
  // `topContent` is checked first because there is nothing to search until the sheet is up.
  ASSERT_TRUE(uitest::pumpUntil([&] { return topContent() && uitest::findNamed(topContent(), Page::kShareSheetName); }));
  uitest::settle();
  auto* message = uitest::findNamed<Gtk::Label>(topContent(), Page::kShareMessageName);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->get_text(), "Get 15 % off Nelvo with my link: https://nelvo.test/r/maria-k?code=MARIA15");
  EXPECT_TRUE(message->get_selectable());
  // Opening the sheet isn't reported yet; the report comes when it closes.
  EXPECT_TRUE(shares.empty());
  uitest::clickThroughServer(*uitest::findNamed(topContent(), Page::kShareCloseName), *window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !shares.empty(); }));
  EXPECT_EQ(shares, std::vector<std::string>{"share_sheet"});
  // Closing with the button reports a share without launching a mail address.
  EXPECT_TRUE(launcher->launched.empty());

  click(part(Page::kShareName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return topContent() && uitest::findNamed(topContent(), Page::kShareEmailName); }));
  uitest::settle();
  uitest::clickThroughServer(*uitest::findNamed(topContent(), Page::kShareEmailName), *window);
  // The second visit adds a second report as well as the launch, so both are waited for before the
  // address is read.
  ASSERT_TRUE(uitest::pumpUntil([&] { return shares.size() == 2 && !launcher->launched.empty(); }));
  // The whole message is percent-encoded into the body. "15 % off" becomes "15%20%25%20off", and
  // the link's own "?" and "=" become %3F and %3D, so they can't be read as part of the mailto
  // query.
  EXPECT_EQ(launcher->launched[0],
            "mailto:?body=Get%2015%20%25%20off%20Nelvo%20with%20my%20link%3A%20https%3A%2F%2Fnelvo.test%2Fr%2Fmaria-k%3Fcode%3DMARIA15");
}

TEST_F(ReferralsSettingsScreenTest, CreatingRefusesABlankCodeSendsATrimmedOneAndOnlyOneAtATime) {
  install(FakeReferralAccount::started());
  open();
  click(part(Page::kCreateButtonName));
  EXPECT_TRUE(waitSnack("This field is required"));
  // Spaces alone have to be refused just like an empty field.
  type("   ");
  uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_TRUE(waitSnack("This field is required"));
  // Neither blank attempt reached the service, so the check happens in the page.
  EXPECT_EQ(posts(), 0u);

  // The answer waits until the test lets it through.
  service.enqueue("POST", ReferralsApiFixtures::kCodesPath, FakeResponse::stalled());
  // The outer spaces must be gone from the request body below, while the hyphens and lower case
  // stay as typed.
  type("  friends-of-nelvo-2026-spring  ");
  uitest::pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::pumpUntil([&] { return posts() == 1; }));
  EXPECT_TRUE(screen->creating());
  EXPECT_FALSE(screen->createControlsEnabled());
  // Called directly because the controls are disabled by now; this tests the guard inside the
  // method, not just the greyed-out button.
  screen->_createCode();
  // Gives a second request time to arrive, so the count below would catch it.
  uitest::settle();
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(service.requests("POST", ReferralsApiFixtures::kCodesPath)[0].body,
            R"({"code":"friends-of-nelvo-2026-spring"})");
  service.answerStalled(FakeResponse::json(201, json{{"success", true}}));
  EXPECT_TRUE(waitSnack("Referral code created."));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->creating(); }));
  // The field is emptied only by a create that worked; the cooldown test shows the text surviving
  // a refusal.
  EXPECT_EQ(field()->get_text(), "");
  EXPECT_TRUE(screen->createControlsEnabled());
  EXPECT_EQ(events.back(), "referral_code_created");
}

TEST_F(ReferralsSettingsScreenTest, AtTheCapTheBannerReplacesTheCreateRow) {
  install(FakeReferralAccount::atCap());
  open();
  EXPECT_EQ(textOf(Page::kAtCapName),
            "You've used all 5 referral codes. Archive or delete codes on the web dashboard to create more.");
  // Tested with `shown` and not by absence, since the row may remain in the tree while hidden.
  EXPECT_FALSE(shown(Page::kCreateRowName));
  const std::string active = textOf(Page::kActiveCodesName);
  EXPECT_NE(active.find("Create another referral code before archiving your default code."), std::string::npos);

  // A service that says no more while the page still offered the row: the page reloads and shows the cap.
  account->maxCodes = 6;
  // With the limit raised to 6, the five codes leave room for one more and the create row comes
  // back.
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return shown(Page::kCreateRowName); }));
  // The refusal carries a limit of 6 while the account drops to 5 right after. The message
  // therefore says 6, and the banner can return only if the refused create makes the page load the
  // account again.
  account->refuseCreate = FakeReferralRefusal{422, "Limit", std::string("referral_code_limit_reached"), std::nullopt, 6};
  account->maxCodes = 5;
  type("EXTRA");
  click(part(Page::kCreateButtonName));
  EXPECT_TRUE(waitSnack("Maximum 6 referral codes"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kAtCapName) != nullptr; }));
}

TEST_F(ReferralsSettingsScreenTest, AnArchiveTheServiceDidNotTakeShowsTheFallbackAndTheCodeStays) {
  install(FakeReferralAccount::started());
  // The service answers the request but leaves the code as it was, so the page has to compare the
  // result with what it asked for.
  account->toggleAnswer = FakeToggleAnswer::unchanged;
  open();
  // Index 1 is SUMMER24; index 0 is the default code, whose archive button is disabled.
  click(controlIn(Page::kActiveCodesName, Page::kArchiveName, 1));
  EXPECT_TRUE(waitSnack("Could not update referral code."));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->togglingId(); }));
  EXPECT_EQ(codesUnder(Page::kActiveCodesName), "MARIA15,SUMMER24");

  // The item under "data.item", taken: archived at once and after the reload.
  account->toggleAnswer = FakeToggleAnswer::itemUnderDataItem;
  click(controlIn(Page::kActiveCodesName, Page::kArchiveName, 1));
  EXPECT_TRUE(waitSnack("Referral code archived."));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->togglingId(); }));
  // The archived code lands ahead of OLDCODE and not at the end.
  EXPECT_EQ(codesUnder(Page::kArchivedCodesName), "SUMMER24,OLDCODE");

  account->refuseToggle = FakeReferralRefusal{422, "Locked", std::string("referral_bootstrap_code_locked")};
  // Taken after the earlier toggles are done, so the difference below belongs to the refused
  // restore alone.
  const auto before = gets();
  click(controlIn(Page::kArchivedCodesName, Page::kRestoreName, 0));
  EXPECT_TRUE(waitSnack("Create another referral code before archiving your default code."));
  // Even a refused toggle makes the page fetch the list again, exactly once.
  EXPECT_EQ(gets(), before + 1);
}

TEST_F(ReferralsSettingsScreenTest, AtMostFiveActivityRowsShow) {
  install(FakeReferralAccount::started());
  // The account starts with three entries, so this makes seven. The page keeps the first five: the
  // original three, "Signup 0" and "Signup 1". "Signup 2" and "Signup 3" must not appear.
  for (int i = 0; i < 4; ++i) account->activity.push_back(json{{"label", "Signup " + std::to_string(i)}});
  // The service's words are shown as written, never read as markup.
  account->activity[0]["label"] = "<b>Won</b> & more";
  open();
  EXPECT_EQ(count(Page::kActivityRowName), 5);
  const std::string texts = textOf(Page::kActivityName);
  EXPECT_EQ(texts.find("Signup 2"), std::string::npos);
  EXPECT_NE(texts.find("Signup 1"), std::string::npos);
  // `rfind` with position 0 matches only at the very start, so this checks that the tags are there
  // as literal text in the first label.
  EXPECT_EQ(texts.rfind("<b>Won</b> & more", 0), 0u) << texts;
}

TEST_F(ReferralsSettingsScreenTest, AReturnToTheForegroundReloadsQuietlyAndKeepsThePageWhenItFails) {
  install(FakeReferralAccount::started());
  open();
  service.enqueue("GET", ReferralsApiFixtures::kReferralsPath, FakeResponse::stalled());
  // Both counters are read before the resume, so the waits below can't be satisfied by the load
  // from `open`.
  const int before = screen->finishedLoads();
  const auto getsBefore = gets();
  platform::AppLifecycle::instance().notifyResumed();
  ASSERT_TRUE(uitest::pumpUntil([&] { return gets() == getsBefore + 1; }));
  uitest::settle();
  // The request is still held open here, so these checks see the page in the middle of the reload:
  // no spinner, and the old content in place.
  EXPECT_FALSE(screen->loading());
  EXPECT_EQ(part(Page::kSpinnerName), nullptr);
  EXPECT_NE(part(Page::kActiveCodesName), nullptr);
  // Lets the held request fail. The message is shown, but the loaded data and sections stay and no
  // error panel takes their place.
  service.answerStalled(FakeResponse{404, {}, "<html>gone</html>"});
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() > before; }, 120000));
  EXPECT_TRUE(waitSnack("Could not load referral information."));
  EXPECT_TRUE(screen->overview().has_value());
  EXPECT_NE(part(Page::kActiveCodesName), nullptr);
  EXPECT_EQ(part(Page::kErrorName), nullptr);

  // Removes the only archived code, so the section disappears once a quiet reload has succeeded.
  account->items.pop_back();
  platform::AppLifecycle::instance().notifyResumed();
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kArchivedCodesName) == nullptr; }));
}

TEST_F(ReferralsSettingsScreenTest, ANonJsonFailureShowsTheFallbackText) {
  install(FakeReferralAccount::started());
  // The body isn't JSON and so holds no message the page could show in place of its own text.
  service.on("GET", ReferralsApiFixtures::kReferralsPath, FakeResponse{502, {}, "<html>Bad gateway</html>"});
  open();
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(Page::kErrorName) != nullptr; }, 120000));
  EXPECT_EQ(textOf(Page::kErrorName), "Could not load referral information.");
  EXPECT_FALSE(screen->heroShown());
}

TEST_F(ReferralsSettingsScreenTest, EscapeClosesThePage) {
  install(FakeReferralAccount::started());
  open();
  uitest::pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != Page::kRouteName; }));
}

// Time stands still unless the test moves it.
class ReferralsCooldownTest : public ReferralsSettingsScreenTest {
 protected:
  // Being a member, it is constructed before `SetUp` and destroyed after `TearDown`, so the page
  // lives wholly on virtual time.
  platform::ScopedVirtualClock clock;
};

TEST_F(ReferralsCooldownTest, ARateLimitedCreateShutsTheControlsUntilTheWaitIsOver) {
  install(FakeReferralAccount::started());
  // The 45 is the wait in seconds that the service sends along with the refusal.
  account->refuseCreate = FakeReferralRefusal{429, "Too many", std::string("rate_limited"), 45};
  open();
  type("SPRING");
  // Return without the helpers' settling: from here on the clock moves only
  // when this test moves it, and only until the wait has started.
  uitest::pressKey(*window, GDK_KEY_Return, static_cast<GdkModifierType>(0), false);
  // Every attempt is refused; the shared rule waits between them on the virtual clock.
  ASSERT_TRUE(uitest::pumpRealTimeOnly(
      [&] {
        // Ends the loop the moment the wait is set, so none of the 45 seconds has been used up
        // when it is measured.
        if (screen->cooldownEnd()) return !screen->creating();
        // The clock moves only while no request is in flight and a timer is waiting. It then jumps
        // straight to the next retry and can't run ahead of an answer.
        if (platform::IoActivity::inFlight() == 0 && clock->hasPending()) clock->advanceToNext();
        return false;
      },
      120000));
  // The first attempt and three retries, all refused.
  EXPECT_EQ(posts(), 4u);
  const platform::Millis end = *screen->cooldownEnd();
  // 45 seconds are 45000 ms, counted from the last refusal because the clock hasn't moved since.
  EXPECT_EQ(end - clock->monotonicNow(), platform::Millis(45000));
  EXPECT_EQ(snackText(), "Too many requests. Try again in 45 seconds.");
  EXPECT_FALSE(screen->createControlsEnabled());
  EXPECT_FALSE(field()->is_sensitive());
  auto* button = dynamic_cast<ClickableWidget*>(part(Page::kCreateButtonName));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->enabled());
  // Skips the disabled button to show that the method itself refuses during the wait: the count
  // stays at 4.
  screen->_createCode();
  pumpUi();
  EXPECT_EQ(posts(), 4u);

  // Stops 1 ms short, at 44999 of 45000 ms, where the field must still be shut. The last
  // millisecond then opens it, which pins down the exact end.
  clock->advance(end - clock->monotonicNow() - platform::Millis(1));
  pumpUi();
  EXPECT_FALSE(field()->is_sensitive());
  clock->advance(platform::Millis(1));
  pumpUi();
  EXPECT_TRUE(field()->is_sensitive());
  // Looked up again because the page may have rebuilt the button, in which case the earlier
  // pointer would be stale.
  button = dynamic_cast<ClickableWidget*>(part(Page::kCreateButtonName));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->enabled());
  EXPECT_EQ(field()->get_text(), "SPRING");
}

TEST_F(ReferralsCooldownTest, WithoutAWaitNothingIsShutAndALongWaitIsCutToFiveMinutes) {
  install(FakeReferralAccount::started());
  open();
  // `seconds` is what the service sends and `wait` is what the page should keep. Nothing and 0
  // both mean no wait, while 900 s, or 900000 ms, is cut to 300000 ms.
  struct Case {
    std::optional<std::int64_t> seconds;
    std::optional<platform::Millis> wait;
  } cases[] = {{std::nullopt, std::nullopt}, {0, std::nullopt}, {900, platform::Millis(300000)}};
  // The long wait comes last: the clock stands still, so its cooldown would block the create of
  // any case after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "none");
    // Not retried: the page sees the refusal at once.
    account->refuseCreate = FakeReferralRefusal{403, "Too many", std::string("rate_limited"), c.seconds};
    field()->set_text("SPRING");
    screen->_createCode();
    // Pumps without moving the virtual clock, so the wait measured below is still at its full
    // length.
    ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return !screen->creating(); }, 60000));
    if (c.wait) {
      ASSERT_TRUE(screen->cooldownEnd());
      EXPECT_EQ(*screen->cooldownEnd() - clock->monotonicNow(), *c.wait);
    } else {
      EXPECT_TRUE(screen->createControlsEnabled());
    }
  }
}

// A third of the window is narrow for "12 Empfehlungen": the count's figure
// wraps between words or shrinks, and never breaks inside a word.
class ReferralsStatsTileTest : public uitest::WindowFixture {};

TEST_F(ReferralsStatsTileTest, ALongTranslationOfTheCountNeverBreaksInsideAWord) {
  // The three languages share one window, so each round replaces the row left by the one before.
  for (const char* language : {"en", "de", "ar"}) {
    SCOPED_TRACE(language);
    const auto& l = AppLocalizations::forLocale(language);
    ReferralStats stats;
    stats.referralsCount = 12;
    stats.rewardBalanceLabel = "30.00 USD";
    stats.pendingLabel = "12.50 USD";
    auto* row = Gtk::manage(new ReferralsStatsRow(l, stats, true));
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    page->set_border_width(16);
    page->pack_start(*row, Gtk::PACK_SHRINK);
    // A GTK window holds a single child, so the old page must go before the new one is added.
    if (window->get_child()) window->remove();
    window->add(*page);
    showWindow();

    Gtk::Label* figure = nullptr;
    // The label is found by its exact translated text, so the search works in each language
    // without a widget name.
    std::function<void(Gtk::Widget*)> look = [&](Gtk::Widget* w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->get_text() == l.referralsCount(12)) figure = label;
      if (auto* box = dynamic_cast<Gtk::Container*>(w))
        for (auto* child : box->get_children()) look(child);
    };
    look(row);
    ASSERT_NE(figure, nullptr);
    // GTK reports a width of 1 until a widget has been given its space, and line breaks mean
    // nothing before that.
    ASSERT_TRUE(uitest::pumpUntil([&] { return figure->get_allocated_width() > 1; }));
    uitest::settle();
    const std::string text = figure->get_layout()->get_text();
    // Start indexes are byte offsets, which match the bytes of `text`. If "12 referrals" wraps,
    // the second line starts at 3 and byte 2 is the space, so it passes; a start at 6 would lie
    // inside the word and fail.
    for (const auto& line : figure->get_layout()->get_lines()) {
      const int start = line->get_start_index();
      // The first line has no character before it to look at.
      if (start == 0) continue;
      // The cast is needed because the UTF-8 bytes of Arabic text can be negative as plain `char`,
      // which `isspace` must not be given.
      EXPECT_TRUE(std::isspace(static_cast<unsigned char>(text[start - 1])))
          << "a line starts inside a word at " << start << " of \"" << text << "\"";
    }
    int width = 0, height = 0;
    figure->get_layout()->get_pixel_size(width, height);
    // Good line breaks aren't enough: text wider than its label would be cut off or spill over.
    EXPECT_LE(width, figure->get_allocated_width());
  }
}

}  // namespace
}  // namespace nelvo

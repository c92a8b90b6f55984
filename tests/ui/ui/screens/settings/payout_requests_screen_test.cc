// The payout page against the stateful fake account with the real service:
// the balance and its meter, the form's filters and checks (typed and
// pasted), what is sent, the Stripe Connect start, the loads (resumed,
// after a request, failed silently) and the guard against a second payout
// after an answer that never came.
#include "ui/screens/settings/payout_requests_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>

#include "core/services/account/referrals_payout_api_service.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/form_field.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/payouts_api_fixtures.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakePayoutRefusal;
using test::FakeResponse;
using test::PayoutsApiFixtures;
using PayoutPage = PayoutRequestsScreen;

// Runs the payout page over HTTP against a fake server whose answers come from one shared account
// object, which the tests edit to set balances, requests and refusals. A page sees such an edit
// only when it next loads, through open(), resume(), reload() or its own reload after a request.
// An answer queued with enqueue() stands in for the account's own on one matching request, which
// is how failed and stalled loads are made. Results are read from named widgets, the snack bar and
// the requests the server recorded, mostly by pumping the main loop until the expected state
// appears.
std::string payoutLabelsUnder(Gtk::Widget* widget) {
  if (!widget || !widget->get_visible()) return "";
  if (auto* label = dynamic_cast<Gtk::Label*>(widget)) return label->get_text();
  std::string out;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : container->get_children()) {
      const std::string text = payoutLabelsUnder(child);
      if (!text.empty()) out += (out.empty() ? "" : "|") + text;
    }
  return out;
}

// Counts the widget itself as well as everything below it, and returns 0 for null. Unlike
// payoutLabelsUnder it does not skip hidden widgets.
int payoutCountNamed(Gtk::Widget* widget, const std::string& name) {
  if (!widget) return 0;
  int n = widget->get_name() == name ? 1 : 0;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : container->get_children()) n += payoutCountNamed(child, name);
  return n;
}

class PayoutRequestsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    PayoutsApiFixtures::install(service, account);
  }
  // Modals are closed and the loop settled while the base fixture is still up, so their closing
  // work does not run into its teardown.
  void TearDown() override {
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }

  // Called from the page builder in open(), so the token and requestTimeout are read at that
  // moment. A test that wants a timeout has to set it before open().
  PayoutRequestsScreenServices services() {
    PayoutRequestsScreenServices s;
    s.api = std::make_shared<ReferralsPayoutApiService>(std::make_shared<test::FixedTokenSource>(account->accountToken),
                                                        service.baseUrl() + "/api/v1",
                                                        std::make_shared<platform::HttpClient>(), requestTimeout);
    s.urlLauncher = launcher;
    s.lifecycle = &platform::AppLifecycle::instance();
    s.reportRequestSubmit = [this](bool eligible) { submitReports.push_back(eligible); };
    s.reportStripeConnectFailure = [this](std::optional<std::string> code) {
      // The placeholder keeps a failure reported without a code apart from one whose code is
      // "unknown"; the Stripe test expects both.
      stripeFailures.push_back(code.value_or("<none>"));
    };
    return s;
  }
  void open(bool waitForLoad = true) {
    pushPage(PayoutPage::kRouteName, screen, [this] { return Gtk::manage(new PayoutPage(*navigator, services())); },
             waitForLoad);
  }
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  std::string textOf(const std::string& name) { return payoutLabelsUnder(part(name)); }
  void click(Gtk::Widget* w) { clickOnPage(w); }
  platform::FormTextField* amount() { return uitest::findNamed<platform::FormTextField>(screen, PayoutPage::kAmountName); }
  SupportMessageField* notes() { return uitest::findNamed<SupportMessageField>(screen, PayoutPage::kNotesName); }
  // The page fills the field with the available balance, so it is emptied first; otherwise the
  // typed keys would mix with that text.
  void typeAmount(const std::string& text) {
    amount()->setText("");
    uitest::scrollIntoView(*amount());
    uitest::typeInto(amount()->entry(), *window, text);
  }
  // GTK delivers clipboard text asynchronously. Emptying the field first lets a length above zero
  // serve as the sign that the paste has arrived.
  void pasteAmount(const std::string& text) {
    amount()->setText("");
    Gtk::Clipboard::get()->set_text(text);
    amount()->entry().grab_focus();
    g_signal_emit_by_name(amount()->entry().gobj(), "paste-clipboard");
    ASSERT_TRUE(uitest::pumpUntil([&] { return amount()->length() > 0; }));
  }
  bool formOpen() { return amount()->entry().is_sensitive() && notes()->view().is_sensitive(); }
  // Gives an empty string when no snack bar is up; several labels come back joined with "|".
  std::string snackText() {
    auto snack = overlay->currentSnackBar();
    return snack && snack->widget() ? payoutLabelsUnder(snack->widget()) : "";
  }
  bool waitSnack(const std::string& text) {
    return uitest::pumpUntil([&] { return snackText() == text; });
  }
  // Counts requests as the server received them, so one whose answer is stalled or lost is
  // included.
  std::size_t posts() { return service.requests("POST", PayoutsApiFixtures::kPayoutsPath).size(); }
  std::size_t gets() { return service.requests("GET", PayoutsApiFixtures::kPayoutsPath).size(); }
  // The counter is read before the notification so that a load which ends quickly is not missed.
  // It has to rise for failed loads too, since the failed silent load is awaited through here.
  void resume() {
    const int before = screen->finishedLoads();
    platform::AppLifecycle::instance().notifyResumed();
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() > before; }));
    uitest::settle();
  }

  test::FakeNelvoService service;
  // Shared with the handlers installed on the service, so changes made in a test show up in later
  // answers.
  std::shared_ptr<test::FakePayoutAccount> account = std::make_shared<test::FakePayoutAccount>();
  std::shared_ptr<testing::FakeUrlLauncher> launcher = std::make_shared<testing::FakeUrlLauncher>();
  std::optional<platform::Millis> requestTimeout;
  std::vector<bool> submitReports;
  std::vector<std::string> stripeFailures;
  // Points at the page opened last. Tests that open several pages in a loop reset it before each
  // open().
  PayoutPage* screen = nullptr;
};

TEST_F(PayoutRequestsScreenTest, TheBalanceCardFollowsTheBalance) {
  // Amounts are in minor units. With 1250 of 5000 the meter stands at 0.25 and 3750 are lacking,
  // shown as "37.50 USD more". 7500 of 5000 would be 1.5 and is capped at 1.0. A threshold of 0
  // counts as eligible but leaves the meter at 0.0, so nothing may be divided by it.
  struct Case {
    std::int64_t available;
    std::int64_t threshold;
    std::string field;
    std::string badge;
    std::string caption;
    bool formOpen;
    double progress;
  } cases[] = {
      {7500, 5000, "75.00", "Eligible", "Ready for payout — minimum 50.00 USD", true, 1.0},
      {1250, 5000, "12.50", "Below minimum", "37.50 USD more to minimum payout", false, 0.25},
      {1, 5000, "0.01", "Below minimum", "49.99 USD more to minimum payout", false, 0.0002},
      {0, 5000, "", "Below minimum", "50.00 USD more to minimum payout", false, 0.0},
      {100, 0, "1.00", "Eligible", "Ready for payout — minimum 0.00 USD", true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + "/" + std::to_string(c.threshold));
    account->availableMinor = c.available;
    account->thresholdMinor = c.threshold;
    // Drops the pointer to the page popped in the round before, so no lookup can reach it while
    // the new page is being built.
    screen = nullptr;
    open();
    EXPECT_EQ(amount()->text(), c.field);
    EXPECT_EQ(textOf(PayoutPage::kBadgeName), c.badge);
    EXPECT_EQ(textOf(PayoutPage::kCaptionName), c.caption);
    EXPECT_EQ(formOpen(), c.formOpen);
    auto* meter = uitest::findNamed<PayoutThresholdMeter>(screen, PayoutThresholdMeter::kName);
    ASSERT_NE(meter, nullptr);
    EXPECT_DOUBLE_EQ(meter->progress(), c.progress);
    // The fill grows in an animation, so its width is compared only once that has come to rest.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meter->animating(); }));
    const int width = meter->get_allocated_width();
    // Zero draws nothing, but the smallest positive share still gets kMinimumFill. On a meter 500
    // pixels wide, 0.0002 would be 0.1 pixel and round to 0, making it look like an empty balance.
    if (c.progress == 0)
      EXPECT_EQ(meter->fillWidth(), 0);
    else
      EXPECT_EQ(meter->fillWidth(), std::max(PayoutThresholdMeter::kMinimumFill,
                                             static_cast<int>(std::lround(c.progress * width))));
    navigator->pop();
    // Leaving the page takes turns of the main loop; the next round must not push while this route
    // is still current.
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != PayoutPage::kRouteName; }));
  }
}

TEST_F(PayoutRequestsScreenTest, TheAmountTakesDigitsAndSeparatorsOnlyAndIsCheckedOnSubmit) {
  account->availableMinor = 20000;
  account->thresholdMinor = 1000;
  open();
  typeAmount("a1b2,c5x");
  // Letters are dropped one by one while digits and the comma stay, so the rest closes up to
  // "12,5".
  EXPECT_EQ(amount()->text(), "12,5");
  pasteAmount("99999999999999999999");
  // The field stops at 15 characters, for pasted text too. Fifteen nines turned into minor units
  // are about 1.0e17, which still fits a signed 64-bit integer; the full pasted number would not.
  EXPECT_EQ(amount()->text(), std::string(15, '9'));
  click(part(PayoutPage::kSubmitName));
  EXPECT_TRUE(waitSnack("Amount exceeds available balance."));
  // Text that parses but breaks a balance rule is answered in the snack bar; the error under the
  // field is kept for text that is missing or no valid amount.
  EXPECT_TRUE(amount()->errorMessage().empty());

  // These use only characters the filter lets through, so the submit check has to catch them.
  // "1.2.3" has one separator too many, "," has no digits, and "0,00" is well formed but worth
  // nothing.
  struct Case {
    std::string typed;
    std::string message;
  } refused[] = {
      {"", "This field is required"}, {"0", "Enter a valid amount."},  {"1.2.3", "Enter a valid amount."},
      {",", "Enter a valid amount."}, {"0,00", "Enter a valid amount."},
  };
  for (const auto& c : refused) {
    amount()->setText(c.typed);
    click(part(PayoutPage::kSubmitName));
    EXPECT_EQ(amount()->errorMessage(), c.message) << c.typed;
  }
  // 9.99 is 999 minor units, one short of the minimum of 1000.
  amount()->setText("9.99");
  click(part(PayoutPage::kSubmitName));
  EXPECT_TRUE(waitSnack("Amount is below the minimum payout."));
  // Covers every submit so far: all of them were stopped on the page and none reached the server.
  EXPECT_EQ(posts(), 0u);

  typeAmount("12,5");
  click(part(PayoutPage::kSubmitName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return posts() == 1; }));
  // The comma is a decimal separator and a single decimal means tenths: 12 * 100 + 50 = 1250, not
  // 1205. Empty notes are left out of the body altogether.
  EXPECT_EQ(service.requests("POST", PayoutsApiFixtures::kPayoutsPath)[0].body, R"({"amount_minor":1250})");
}

TEST_F(PayoutRequestsScreenTest, ASuccessShowsTheRequestAtOnceAndThenReloadsSilently) {
  account->availableMinor = 7500;
  // A paid request is finished, so it appears in the history without shutting the form.
  account->addRequest(2000, "paid");
  open();
  const auto getsBefore = gets();
  // The service's own reload stalls, so what shows meanwhile is the screen's own.
  service.enqueue("GET", PayoutsApiFixtures::kPayoutsPath, FakeResponse::stalled());
  notes()->view().get_buffer()->set_text("  for March ");
  click(part(PayoutPage::kSubmitName));
  EXPECT_TRUE(waitSnack("Payout request submitted."));
  // Once the extra GET has been recorded, the reload is known to be hanging, and the checks below
  // see only what the page did by itself.
  ASSERT_TRUE(uitest::pumpUntil([&] { return gets() == getsBefore + 1; }));
  EXPECT_EQ(service.requests("POST", PayoutsApiFixtures::kPayoutsPath)[0].body,
            R"({"amount_minor":7500,"notes":"for March"})");
  EXPECT_EQ(submitReports, std::vector<bool>{true});
  ASSERT_TRUE(screen->overview());
  // The paid request plus the new one, which goes in front.
  ASSERT_EQ(screen->overview()->requests.size(), 2u);
  EXPECT_EQ(screen->overview()->requests[0].status, PayoutRequestStatus::pending);
  EXPECT_EQ(payoutCountNamed(part(PayoutPage::kHistoryName), PayoutPage::kHistoryRowName), 2);
  EXPECT_EQ(notes()->text(), "");
  EXPECT_EQ(amount()->text(), "");  // the whole balance went
  EXPECT_EQ(textOf(PayoutPage::kAvailableName), "75.00 USD");  // the label waits for the reload
  EXPECT_FALSE(formOpen());
  EXPECT_EQ(textOf(PayoutPage::kFormLineName), "You already have a payout request in progress.");

  // The account booked the payout when it answered the POST, so the overview built here already
  // has nothing available.
  service.answerStalled(FakeResponse::json(200, json{{"data", account->overviewJson()}}));
  ASSERT_TRUE(uitest::pumpUntil([&] { return textOf(PayoutPage::kAvailableName) == "0.00 USD"; }));
}

// The request from the keyboard, with real key presses: Enter in the
// amount goes on to the notes, where Enter makes a new line and Ctrl+Enter
// sends the request.
TEST_F(PayoutRequestsScreenTest, EnterMovesFromTheAmountToTheNotesAndCtrlEnterSends) {
  account->availableMinor = 7500;
  open();
  uitest::scrollIntoView(*amount());
  uitest::clickThroughServer(amount()->entry(), *window);
  uitest::pressKey(*window, GDK_KEY_Return);
  // The keys that follow go to whichever widget has the focus, so the test stops here if it did
  // not move.
  ASSERT_TRUE(notes()->view().has_focus()) << "Enter in the amount goes on to the notes";
  EXPECT_TRUE(service.requests("POST", PayoutsApiFixtures::kPayoutsPath).empty());
  uitest::typeText(*window, "for March\nand April");
  EXPECT_EQ(notes()->text(), "for March\nand April");
  uitest::pressKey(*window, GDK_KEY_Return, GDK_CONTROL_MASK);
  EXPECT_TRUE(waitSnack("Payout request submitted."));
  ASSERT_EQ(service.requests("POST", PayoutsApiFixtures::kPayoutsPath).size(), 1u);
  // In the raw string \n is a backslash and an n, which is how JSON writes the line break typed
  // into the notes.
  EXPECT_EQ(service.requests("POST", PayoutsApiFixtures::kPayoutsPath)[0].body,
            R"({"amount_minor":7500,"notes":"for March\nand April"})");
}

TEST_F(PayoutRequestsScreenTest, AFailedSilentLoadKeepsTheOverviewAndAVisibleOneReplacesIt) {
  open();
  // Queued after open(), so the first load succeeds and leaves an overview to keep. The body is
  // not JSON, so the page has no server message to show and falls back on its own.
  service.enqueue("GET", PayoutsApiFixtures::kPayoutsPath, FakeResponse{404, {}, "<html>gone</html>"});
  resume();
  EXPECT_TRUE(waitSnack("Could not load payout requests."));
  EXPECT_TRUE(screen->overview().has_value());
  EXPECT_NE(part(PayoutPage::kBalanceCardName), nullptr);
  EXPECT_EQ(part(PayoutPage::kErrorName), nullptr);

  service.enqueue("GET", PayoutsApiFixtures::kPayoutsPath,
                  PayoutsApiFixtures::refusal({403, "Please connect your payout account first", std::nullopt}));
  // Unlike a resume, reload() is a visible load: its failure drops the overview and puts the error
  // in place of the balance card. The text shown is the page's own wording, not the server's.
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(PayoutPage::kErrorName) != nullptr; }));
  EXPECT_EQ(textOf(PayoutPage::kErrorName), "Connect your payout account before requesting a payout.");
  EXPECT_FALSE(screen->overview().has_value());
  EXPECT_EQ(part(PayoutPage::kBalanceCardName), nullptr);
  // The queued refusal was used up by the last load, so the retry reaches the account and
  // succeeds.
  click(part(PayoutPage::kRetryName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(PayoutPage::kBalanceCardName) != nullptr; }));
}

TEST_F(PayoutRequestsScreenTest, AResumedLoadKeepsATypedAmountAndRefillsABlankOne) {
  open();
  typeAmount("20.00");
  // The page learns of this balance only from the load in resume(); the label then changes while
  // the typed amount stays.
  account->availableMinor = 9000;
  resume();
  EXPECT_EQ(amount()->text(), "20.00");
  EXPECT_EQ(textOf(PayoutPage::kAvailableName), "90.00 USD");
  // Spaces alone count as blank, so the next load fills in the current balance, 9000 minor units
  // or "90.00".
  amount()->setText("  ");
  resume();
  EXPECT_EQ(amount()->text(), "90.00");
}

TEST_F(PayoutRequestsScreenTest, AnOpenRequestShutsTheForm) {
  for (const char* status : {"pending", "approved", "processing"}) {
    SCOPED_TRACE(status);
    account->requests.clear();
    account->addRequest(1000, status);
    screen = nullptr;
    open();
    EXPECT_FALSE(formOpen());
    EXPECT_EQ(textOf(PayoutPage::kFormLineName), "You already have a payout request in progress.");
    EXPECT_EQ(part(PayoutPage::kStripeCardName), nullptr);
    // Calling submit() directly goes past the disabled widgets, so the method itself has to refuse
    // while a request is open.
    screen->submit();
    uitest::settle();
    EXPECT_EQ(posts(), 0u);
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != PayoutPage::kRouteName; }));
  }
}

TEST_F(PayoutRequestsScreenTest, AutomaticPayoutsWaitForStripeConnect) {
  account->automaticPayouts = true;
  // The pending request alone would also shut the form. The line checked below shows that the
  // missing Stripe connection is named ahead of it.
  account->addRequest(1000, "pending");
  open();
  EXPECT_NE(part(PayoutPage::kStripeCardName), nullptr);
  EXPECT_EQ(textOf(PayoutPage::kFormLineName), "Connect your payout account before requesting a payout.");
  EXPECT_FALSE(formOpen());
  click(part(PayoutPage::kConnectName));
  // The launch may be recorded before the page has finished its own work, so both are awaited
  // before the next click.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !launcher->launched.empty() && !screen->openingStripe(); }));
  EXPECT_EQ(launcher->launched, std::vector<std::string>{*account->stripeUrl});
  EXPECT_TRUE(stripeFailures.empty());

  // Three kinds of failure are told apart by the reported code. An answer without a URL gives no
  // code, a URL that is not https or has no host gives "unknown", and a refusal by the server
  // passes its own code on. The user reads the same message each time.
  struct Case {
    std::optional<std::string> url;
    std::optional<FakePayoutRefusal> refusal;
    std::string snack;
    std::string reported;
  } failures[] = {
      {std::nullopt, std::nullopt, "Could not start Stripe Connect onboarding.", "<none>"},
      {"http://connect.stripe.test/x", std::nullopt, "Could not start Stripe Connect onboarding.", "unknown"},
      {"javascript:alert(1)", std::nullopt, "Could not start Stripe Connect onboarding.", "unknown"},
      {"https:///no-host", std::nullopt, "Could not start Stripe Connect onboarding.", "unknown"},
      {"https://x.test", FakePayoutRefusal{409, "Onboarding failed", std::string("stripe_connect_onboarding_failed")},
       "Could not start Stripe Connect onboarding.", "stripe_connect_onboarding_failed"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.url.value_or("<no url>"));
    account->stripeUrl = c.url;
    account->refuseStripe = c.refusal;
    stripeFailures.clear();
    // Each round expects the same text, so a snack bar left from the round before would satisfy
    // waitSnack too early.
    overlay->clearSnackBars();
    click(part(PayoutPage::kConnectName));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !stripeFailures.empty() && !screen->openingStripe(); }));
    EXPECT_TRUE(waitSnack(c.snack));
    EXPECT_EQ(stripeFailures, std::vector<std::string>{c.reported});
  }
  // Still the one launch from the successful start: no URL in the table was handed to the
  // launcher.
  EXPECT_EQ(launcher->launched.size(), 1u);
}

TEST_F(PayoutRequestsScreenTest, AnUnansweredRequestShutsTheFormUntilTheReloadShowsItPending) {
  // Has to come before open(), which builds the API service with this timeout.
  requestTimeout = platform::Millis(3000);
  open();
  // The account books the request but the page gets no answer, so from the page's side it may or
  // may not have gone through.
  account->loseNextAnswer = true;
  // The confirming reload is held until the test lets it through.
  service.enqueue("GET", PayoutsApiFixtures::kPayoutsPath, FakeResponse::stalled());
  click(part(PayoutPage::kSubmitName));
  // The longer limit leaves room for the request timeout set above to run out.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->awaitingConfirmation(); }, 60000));
  EXPECT_TRUE(waitSnack("Could not submit payout request."));
  EXPECT_EQ(account->requests.size(), 1u);  // it did arrive
  EXPECT_FALSE(formOpen());
  // Tried both by direct call and by click. Until a load has shown what became of the first
  // request, a second POST could ask for the same money twice.
  screen->submit();
  click(part(PayoutPage::kSubmitName));
  EXPECT_EQ(posts(), 1u);

  service.answerStalled(FakeResponse::json(200, json{{"data", account->overviewJson()}}));
  // The loaded overview ends the waiting state, but the pending request it contains now shuts the
  // form in its place, so there is no gap in which a second payout could be sent.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->awaitingConfirmation(); }));
  uitest::settle();
  EXPECT_TRUE(screen->overview()->hasPendingRequest());
  EXPECT_FALSE(formOpen());
  EXPECT_EQ(textOf(PayoutPage::kFormLineName), "You already have a payout request in progress.");
  screen->submit();
  uitest::settle();
  EXPECT_EQ(posts(), 1u);
}

TEST_F(PayoutRequestsScreenTest, ARefusedRequestLeavesTheFormOpen) {
  account->refuseRequests = FakePayoutRefusal{422, "Amount exceeds available balance.", std::string("amount_exceeds_balance")};
  open();
  click(part(PayoutPage::kSubmitName));
  EXPECT_TRUE(waitSnack("Amount exceeds available balance."));
  // The snack bar can appear before the submission has fully ended, so the state is checked only
  // after submitting() turns false.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->submitting(); }));
  // A refusal is a definite answer, unlike a lost one: nothing was booked, so the form opens again
  // at once with the amount kept for another try.
  EXPECT_FALSE(screen->awaitingConfirmation());
  EXPECT_TRUE(formOpen());
  EXPECT_EQ(amount()->text(), "75.00");
}

TEST_F(PayoutRequestsScreenTest, HistoryRowsShowAmountNotesTimeAndStatus) {
  account->addRequest(1999, "rejected", "second try");
  // Only one request exists yet, so front() is the one just added. Finding "$19.99" later shows
  // that the row uses the label from the server and does not format 1999 itself.
  account->requests.front()["amount_label"] = "$19.99";
  // The capital letter checks that a status is recognised whatever its case; "refunded" below is
  // not among the known ones and shows as "unknown".
  account->addRequest(2500, "Paid");
  account->addRequest(100, "refunded");
  open();
  auto* history = part(PayoutPage::kHistoryName);
  EXPECT_EQ(payoutCountNamed(history, PayoutPage::kHistoryRowName), 3);
  // All row labels are joined into one string, so the checks look for pieces of text and do not
  // depend on row order.
  const std::string texts = payoutLabelsUnder(history);
  for (const char* expected : {"$19.99", "second try", "Rejected", "25.00", "Paid", "1.00", "unknown", "2026"})
    EXPECT_NE(texts.find(expected), std::string::npos) << expected << " in " << texts;

  account->requests.clear();
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(PayoutPage::kHistoryEmptyName) != nullptr; }));
  EXPECT_EQ(textOf(PayoutPage::kHistoryEmptyName), "No payout requests yet.");
}

TEST_F(PayoutRequestsScreenTest, EscapeClosesThePage) {
  open();
  uitest::pressKey(*window, GDK_KEY_Escape);
  // The key press only starts the closing; the route name changes once the navigator has dropped
  // the page.
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != PayoutPage::kRouteName; }));
}

}  // namespace
}  // namespace nelvo

// One support ticket against the stateful fake desk with the real service:
// the thread and its close controls, replies (emptied on success, kept with
// a snack bar on failure), closing with its confirmation and the closed
// banner's short date per language, the rating sheet offered once per
// visit with its stars, and what leaving hands back.
#include "ui/screens/settings/support_ticket_detail_screen.h"

#include <gtest/gtest.h>

#include "core/services/support/support_tickets_api_service.h"
#include "l10n/l10n_date_format.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/support_api_fixtures.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "ui/widgets/support_ticket_message_bubble.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::SupportApiFixtures;
using TicketScreen = SupportTicketDetailScreen;
namespace st = support_ticket;

// Written as a free function with by-value parameters: both live in the coroutine's frame until
// the pushed route ends, and the shared slot lasts as long as either the test or the coroutine
// holds it.
platform::Task<void> keepTicketResult(platform::Task<std::any> work, std::shared_ptr<std::optional<std::any>> out) {
  // The slot is filled only after the route has popped, so a set outer optional means the page has
  // been left, even when the any inside it is empty.
  std::any value = co_await std::move(work);
  *out = std::move(value);
}

class SupportTicketDetailScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    desk = SupportApiFixtures::sampleDesk();
    SupportApiFixtures::install(service, desk);
  }
  // Modals are closed and the loop is drained while the base fixture's overlay still exists; the
  // base teardown comes last.
  void TearDown() override {
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  SupportTicketDetailServices services() {
    SupportTicketDetailServices s;
    s.api = std::make_shared<SupportTicketsApiService>(std::make_shared<test::FixedTokenSource>(desk->accountToken),
                                                       service.baseUrl() + "/api/v1",
                                                       std::make_shared<platform::HttpClient>());
    return s;
  }
  void useLanguage(const std::string& language) {
    L10nX::attach(*root, std::shared_ptr<AppLocalizations>(lookupAppLocalizations(language)));
    uitest::settle();
  }
  // Pumps until the builder has set screen, the widget is mapped and its first load is over. With
  // waitForLoad false the last condition is dropped, which a stalled request needs. A second call
  // must follow leave(), or the old pointer could end the wait.
  void open(const std::string& id, bool waitForLoad = true) {
    platform::PageRoute route;
    route.settings.name = TicketScreen::kRouteName;
    route.builder = [this, id](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new TicketScreen(*navigator, services(), id));
      return screen;
    };
    popped = std::make_shared<std::optional<std::any>>();
    platform::spawn(keepTicketResult(navigator->push(std::move(route)), popped));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && (!waitForLoad || !screen->loading()); }));
    uitest::settle();
  }
  // Returns once the pushing coroutine has written the popped value, then forgets the screen so
  // that the next open() waits for the new widget.
  void leave() {
    screen->popWithResult();
    ASSERT_TRUE(uitest::pumpUntil([&] { return popped->has_value(); }));
    screen = nullptr;
  }
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  Gtk::Widget* top(const std::string& name) { return uitest::findNamed(topContent(), name); }
  void click(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::clickThroughServer(*w, *window);
  }
  // Looked up on each call instead of kept, so a composer rebuilt after a reply can't leave a
  // stale pointer; null when the page has no composer.
  SupportMessageField* replyField() { return dynamic_cast<SupportMessageField*>(part(st::kReplyField)); }
  std::string snackText() {
    auto snack = overlay->currentSnackBar();
    return snack ? uitest::visibleLabelsUnder(snack->widget()) : "";
  }
  // Keys go to the window's focused widget, so the field takes the focus first. Nothing here
  // clears what the field already holds.
  void typeReply(const std::string& text) {
    ASSERT_NE(replyField(), nullptr);
    replyField()->view().grab_focus();
    uitest::settle();
    uitest::typeText(*window, text);
  }
  // Works for either close control and returns right after the Yes click; the caller must wait for
  // the closed state itself.
  void closeWithConfirmation(const char* control) {
    click(part(control));
    ASSERT_TRUE(uitest::pumpUntil([&] { return top(st::kConfirmYes) != nullptr; }));
    click(top(st::kConfirmYes));
  }
  std::string path(const std::string& tail) { return std::string(SupportApiFixtures::kTicketsPath) + tail; }

  test::FakeNelvoService service;
  std::shared_ptr<test::FakeSupportDesk> desk;
  TicketScreen* screen = nullptr;
  std::shared_ptr<std::optional<std::any>> popped;
};

TEST_F(SupportTicketDetailScreenTest, TheThreadWithItsCloseControls) {
  desk->tickets[0].status = "open";  // staff spoke last: still awaits the user
  open("T-1002");
  EXPECT_EQ(uitest::countNamed(part(st::kThread), SupportTicketMessageBubble::kName), 2);
  const std::string thread = uitest::visibleLabelsUnder(part(st::kThread));
  EXPECT_NE(thread.find("Nelvo support"), std::string::npos);
  EXPECT_NE(thread.find("You"), std::string::npos);
  EXPECT_NE(part(st::kInlineClose), nullptr);
  EXPECT_NE(part(st::kBarClose), nullptr);
  EXPECT_NE(part(st::kComposer), nullptr);
  EXPECT_EQ(part(st::kClosedBanner), nullptr);
  leave();

  open("T-1001");  // closed
  EXPECT_EQ(part(st::kInlineClose), nullptr);
  EXPECT_EQ(part(st::kBarClose), nullptr);
  EXPECT_EQ(part(st::kComposer), nullptr);
  EXPECT_NE(part(st::kClosedBanner), nullptr);
}

TEST_F(SupportTicketDetailScreenTest, AnEmptyThreadStillHasTheComposer) {
  desk->tickets[0].messages.clear();
  desk->tickets[0].status = "open";
  open("T-1002");
  EXPECT_NE(uitest::visibleLabelsUnder(part(st::kEmpty)).find("No messages yet."), std::string::npos);
  EXPECT_NE(part(st::kComposer), nullptr);
  EXPECT_EQ(part(st::kInlineClose), nullptr);
}

TEST_F(SupportTicketDetailScreenTest, UnusableNumbersShowTheLoadFailureWithoutARequest) {
  // As a path segment, . and .. would be resolved away and the request would address another
  // resource, while a blank names no ticket; each is refused before anything is sent.
  for (const char* id : {"..", " ", "."}) {
    open(id);
    EXPECT_EQ(screen->errorText(), "Could not load support tickets.") << id;
    EXPECT_NE(part(st::kError), nullptr);
    leave();
  }
  // Counts requests of any method and path, so after three visits not a single load has gone out.
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(SupportTicketDetailScreenTest, ASentReplyEmptiesTheComposerAndAFailedOneKeepsIt) {
  desk->staffAnswer = "We are on it.";
  open("T-1002");
  typeReply("   ");
  click(part(st::kSend));
  EXPECT_EQ(service.requests("POST", path("/T-1002/reply")).size(), 0u);

  replyField()->view().get_buffer()->set_text("");
  typeReply("Tried TCP");
  click(part(st::kSend));
  // Two messages at the start, plus the reply, plus the staff answer set above, make four.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->sending() && screen->ticket()->messages.size() == 4; }));
  uitest::settle();
  EXPECT_EQ(*service.requests("POST", path("/T-1002/reply"))[0].json(), (json{{"message", "Tried TCP"}}));
  ASSERT_NE(replyField(), nullptr);
  EXPECT_EQ(replyField()->text(), "");

  // The queued answer is used for the next matching request ahead of the desk's own route, so just
  // this reply fails.
  service.enqueue("POST", path("/T-1002/reply"), SupportApiFixtures::errorEnvelope(500, "Desk down", "server_error"));
  typeReply("Again");
  click(part(st::kSend));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->sending() && !snackText().empty(); }));
  EXPECT_NE(snackText().find("Could not send your reply."), std::string::npos) << snackText();
  EXPECT_EQ(replyField()->text(), "Again");
  // One accepted and one refused reply make two; an automatic second try of the failed one would
  // make three.
  EXPECT_EQ(service.requests("POST", path("/T-1002/reply")).size(), 2u);  // sent once
}

// The reply from the keyboard, with real key presses: Enter makes a new
// line, Ctrl+Enter sends the reply.
TEST_F(SupportTicketDetailScreenTest, EnterBreaksTheReplysLineAndCtrlEnterSendsIt) {
  desk->staffAnswer = "We are on it.";
  open("T-1002");
  typeReply("Tried TCP\nand UDP");
  EXPECT_EQ(replyField()->text(), "Tried TCP\nand UDP");
  // The newline above was typed into the field; no POST at this point shows that a plain Enter did
  // not send.
  EXPECT_EQ(service.requests("POST", path("/T-1002/reply")).size(), 0u);
  uitest::pressKey(*window, GDK_KEY_Return, GDK_CONTROL_MASK);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->sending() && screen->ticket()->messages.size() == 4; }));
  ASSERT_EQ(service.requests("POST", path("/T-1002/reply")).size(), 1u);
  EXPECT_EQ(*service.requests("POST", path("/T-1002/reply"))[0].json(), (json{{"message", "Tried TCP\nand UDP"}}));
}

TEST_F(SupportTicketDetailScreenTest, ClosingAsksFirstAndShowsTheShortDateOfEachLanguage) {
  for (const char* language : {"de", "ar"}) {
    // The pass before closed T-1002, so each language gets a new desk. The old routes go before
    // the new ones are installed, and the request log is emptied because the counts below are per
    // pass.
    desk = SupportApiFixtures::sampleDesk();
    service.clearRoutes();
    service.clearRequests();
    SupportApiFixtures::install(service, desk);
    useLanguage(language);
    open("T-1002");
    click(part(st::kBarClose));
    ASSERT_TRUE(uitest::pumpUntil([&] { return top(st::kConfirmNo) != nullptr; }));
    click(top(st::kConfirmNo));
    ASSERT_TRUE(uitest::pumpUntil([&] { return top(st::kConfirmNo) == nullptr; }));
    EXPECT_EQ(service.requests("POST", path("/T-1002/close")).size(), 0u);

    closeWithConfirmation(st::kBarClose);
    ASSERT_TRUE(uitest::pumpUntil([&] { return part(st::kClosedBanner) != nullptr; }));
    const AppLocalizations& l = AppLocalizations::forLocale(language);
    // The expected banner is built from the desk's fixed closing moment and the loop's language,
    // so a date written in another language's form would fail the search below.
    const std::string date = L10nDateFormat::shortDate(
        WallTimes::toEpochMs(*WallTimes::parseIso8601("2026-03-04T09:30:00Z")), language);
    EXPECT_NE(uitest::visibleLabelsUnder(part(st::kClosedBanner)).find(l.supportTicketClosedAt(date)), std::string::npos)
        << uitest::visibleLabelsUnder(part(st::kClosedBanner));
    EXPECT_EQ(part(st::kBarClose), nullptr);
    EXPECT_EQ(service.requests("POST", path("/T-1002/close")).size(), 1u);
    leave();
  }
}

TEST_F(SupportTicketDetailScreenTest, AStatusOnlyCloseAnswerKeepsWhatWasShownAndStampsNow) {
  desk->closeAnswersStatusOnly = true;
  open("T-1002");
  const auto before = WallTimes::now();
  closeWithConfirmation(st::kInlineClose);
  // With this answer the page must merge: the closed status is new, while subject, number and
  // messages stay from the ticket already on screen.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->ticket() && screen->ticket()->isClosed; }));
  const auto& t = *screen->ticket();
  EXPECT_EQ(t.subject, "Cannot connect from the hotel network");
  EXPECT_EQ(t.ticketNumber, "T-1002");
  EXPECT_EQ(t.messages.size(), 2u);
  ASSERT_TRUE(t.closedAt);
  // The service gives no closing time here, so the page takes the current one. Five seconds of
  // slack are allowed: with before at 12:00:07, a stamp of 12:00:02 still passes and 12:00:01 does
  // not.
  EXPECT_GE(*t.closedAt + std::chrono::seconds(5), before);
}

TEST_F(SupportTicketDetailScreenTest, AnEligiblePromptOpensOncePerVisitWithItsStars) {
  desk->tickets[0].reviewPrompt = json{{"eligible", true}, {"score_min", 1}, {"score_max", 10}};
  open("T-1002");
  ASSERT_TRUE(uitest::pumpUntil([&] { return top(st::kReviewSubmit) != nullptr; }));
  // Stars are named prefix plus score, so the last argument turns off exact matching; scores 1 to
  // 10 give ten of them.
  EXPECT_EQ(uitest::countNamed(topContent(), st::kStarPrefix, false), 10);
  auto* seventh = top(std::string(st::kStarPrefix) + "7");
  ASSERT_NE(seventh, nullptr);
  EXPECT_EQ(seventh->get_tooltip_text(), "7 of 10");
  overlay->closeAllModals();
  ASSERT_TRUE(uitest::pumpUntil([&] { return topContent() == nullptr; }));
  EXPECT_TRUE(screen->reviewPromptShown());

  // A close later in the same visit does not offer it again.
  closeWithConfirmation(st::kBarClose);
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->ticket()->isClosed; }));
  // Gives a second sheet the time to appear before its absence is checked.
  uitest::settle();
  EXPECT_EQ(top(st::kReviewSubmit), nullptr);
  leave();

  // A new visit offers it again; a chosen score and a comment are sent.
  open("T-1002");
  ASSERT_TRUE(uitest::pumpUntil([&] { return top(st::kReviewSubmit) != nullptr; }));
  click(top(std::string(st::kStarPrefix) + "4"));
  click(top(st::kReviewSubmit));
  ASSERT_TRUE(uitest::pumpUntil([&] { return topContent() == nullptr && !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Thanks for your feedback!");
  ASSERT_EQ(desk->tickets[0].reviews.size(), 1u);
  EXPECT_EQ(desk->tickets[0].reviews[0], (json{{"score", 4}}));
}

TEST_F(SupportTicketDetailScreenTest, PromptsThatCannotBeDrawnOpenNoSheet) {
  // A range from 5 down to 1 holds no score, a submitted review is not asked for again, and the
  // last prompt is not eligible.
  for (json prompt : {json{{"eligible", true}, {"score_min", 5}, {"score_max", 1}},
                      json{{"eligible", true}, {"submitted", true}}, json{{"eligible", false}}}) {
    desk->tickets[0].reviewPrompt = prompt;
    open("T-1002");
    uitest::settle();
    EXPECT_EQ(topContent(), nullptr) << prompt.dump();
    leave();
  }
}

TEST_F(SupportTicketDetailScreenTest, LeavingHandsBackTheTicketOrNothingBeforeItLoaded) {
  open("T-1002");
  leave();
  // Goes through the shared pointer and the optional to the any itself; any_cast on a pointer
  // gives null for a wrong type instead of throwing, so the assert can report it.
  const auto* summary = std::any_cast<SupportTicketSummary>(&**popped);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->ticketNumber, "T-1002");

  service.stall("GET", path("/T-1002"));
  open("T-1002", false);
  EXPECT_TRUE(screen->loading());
  leave();
  // The outer optional is set because the route popped; the any inside is empty because no ticket
  // had loaded.
  EXPECT_FALSE(popped->value().has_value());
}

}  // namespace
}  // namespace nelvo

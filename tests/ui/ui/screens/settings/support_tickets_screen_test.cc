// The support ticket list and the new-ticket sheet against the stateful fake
// desk with the real service: the page's states, opening rows and applying
// what a ticket page pops, the sheet's checks and limits (typed and pasted),
// and a created ticket reloading the list before its page opens.
#include "ui/screens/settings/support_tickets_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>

#include "core/services/auth/auth_state_store.h"
#include "l10n/app_localizations.h"
#include "core/services/support/support_tickets_api_service.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/form_field.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/support_api_fixtures.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "ui/widgets/support_ticket_list_tile.h"

namespace nelvo {
namespace {

using test::FakeResponse;
using test::SupportApiFixtures;
using DeskScreen = SupportTicketsScreen;

class SupportTicketsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    // The page shows its ticket list only to a signed-in account, so the tests start signed in;
    // the signed-out test undoes this first.
    env.services().authState().commitAccount(true);
    desk = SupportApiFixtures::sampleDesk();
    SupportApiFixtures::install(service, desk);
  }
  void TearDown() override {
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }

  SupportTicketsScreenServices services() {
    SupportTicketsScreenServices s;
    s.api = std::make_shared<SupportTicketsApiService>(std::make_shared<test::FixedTokenSource>(desk->accountToken),
                                                       service.baseUrl() + "/api/v1",
                                                       std::make_shared<platform::HttpClient>());
    s.authState = &env.services().authState();
    // A plain label takes the place of the ticket page, while the fixture notes which ticket was
    // opened and how many list requests had been made by then. That count lets a test prove that a
    // reload came before the page.
    s.ticketPage = [this](const std::string& id) -> Gtk::Widget* {
      openedTickets.push_back(id);
      listRequestsWhenOpened = service.requests("GET", SupportApiFixtures::kTicketsPath).size();
      auto* page = Gtk::manage(new Gtk::Label("ticket " + id));
      page->set_name("desk_test_ticket_page");
      page->show();
      return page;
    };
    return s;
  }
  // Pushes the screen; waits for its first load unless told not to.
  void open(std::optional<std::string> prefill = std::nullopt, bool waitForLoad = true) {
    platform::PageRoute route;
    route.settings.name = DeskScreen::kRouteName;
    // prefill is captured by value because the route keeps the builder beyond this call; an empty
    // optional opens the page without a prefilled message.
    route.builder = [this, prefill](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new DeskScreen(*navigator, services(), prefill));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && (!waitForLoad || !screen->loading()); }));
    uitest::settle();
  }
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  // Null when no modal is open or when the top one is not the new-ticket sheet, so it also tells
  // whether the sheet has closed.
  Gtk::Widget* sheet() {
    Gtk::Widget* top = topContent();
    return top ? uitest::findNamed(top, support_sheet::kName) : nullptr;
  }
  // With no sheet the lookup starts from null and the tests expect null back, which lets waits
  // call it before the sheet is there.
  Gtk::Widget* sheetPart(const std::string& name) { return uitest::findNamed(sheet(), name); }
  void click(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::clickThroughServer(*w, *window);
  }
  platform::FormTextField* subjectField() {
    return dynamic_cast<platform::FormTextField*>(sheetPart(support_sheet::kSubjectField));
  }
  SupportMessageField* messageField() {
    return dynamic_cast<SupportMessageField*>(sheetPart(support_sheet::kMessageField));
  }
  void typeMessage(const std::string& text) {
    auto* field = messageField();
    ASSERT_NE(field, nullptr);
    field->view().grab_focus();
    uitest::settle();
    uitest::typeText(*window, text);
  }
  // A paste through the clipboard, as Ctrl+V does.
  void pasteMessage(const std::string& text) {
    auto* field = messageField();
    ASSERT_NE(field, nullptr);
    // The clipboard hands its text over asynchronously, so a change in length is the sign that the
    // paste arrived. If nothing of the text fitted, the length would stay the same and the wait
    // would fail: at least one character must fit.
    const int before = field->length();
    Gtk::Clipboard::get()->set_text(text);
    field->view().grab_focus();
    g_signal_emit_by_name(field->view().gobj(), "paste-clipboard");
    ASSERT_TRUE(uitest::pumpUntil([&] { return field->length() != before; }));
    uitest::settle();
  }
  std::size_t listGets() { return service.requests("GET", SupportApiFixtures::kTicketsPath).size(); }

  test::FakeNelvoService service;
  std::shared_ptr<test::FakeSupportDesk> desk;
  DeskScreen* screen = nullptr;
  std::vector<std::string> openedTickets;
  std::size_t listRequestsWhenOpened = 0;
};

TEST_F(SupportTicketsScreenTest, SignedOutShowsOnlyTheBannerAndSigningInShowsTheBody) {
  env.services().authState().commitAccount(false);
  open();
  EXPECT_NE(part(DeskScreen::kSignInBannerName), nullptr);
  EXPECT_NE(uitest::visibleLabelsUnder(screen).find("Sign in with email to use in-app support."), std::string::npos);
  EXPECT_EQ(part(DeskScreen::kNewTicketPanelName), nullptr);
  EXPECT_EQ(part(DeskScreen::kRowsName), nullptr);

  // The page stays open here: it has to notice the change of the account state by itself and load.
  env.services().authState().commitAccount(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return part(DeskScreen::kRowsName) != nullptr; }));
  EXPECT_EQ(part(DeskScreen::kSignInBannerName), nullptr);
}

TEST_F(SupportTicketsScreenTest, LoadingThenRowsWithTheirCount) {
  desk->tickets[0].subject = "Hotel <b>wifi</b> & more";  // plain text, never markup
  // A request that gets no answer keeps the page in its loading state for as long as the checks
  // need.
  service.stall("GET", SupportApiFixtures::kTicketsPath);
  open(std::nullopt, false);
  EXPECT_TRUE(screen->loading());
  EXPECT_NE(part(DeskScreen::kSpinnerName), nullptr);
  EXPECT_NE(part(DeskScreen::kNewTicketPanelName), nullptr);
  // Clearing the routes removes the stall, and the desk must then be installed again for the
  // reload to find its answer. The reload has to work although the first load has not come back.
  service.clearRoutes();
  SupportApiFixtures::install(service, desk);
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
  uitest::settle();
  EXPECT_EQ(uitest::countNamed(part(DeskScreen::kRowsName), SupportTicketListTile::kName), 2);
  auto* count = dynamic_cast<Gtk::Label*>(part(DeskScreen::kCountName));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->get_text(), "2");
  EXPECT_EQ(part(DeskScreen::kSpinnerName), nullptr);
  // Had the subject been read as markup, the b tags would be missing from the label's text.
  EXPECT_NE(uitest::visibleLabelsUnder(part(DeskScreen::kRowsName)).find("Hotel <b>wifi</b> & more"), std::string::npos);
}

TEST_F(SupportTicketsScreenTest, AFailedLoadShowsTheErrorInsteadOfRowsUntilRetrySucceeds) {
  open();
  ASSERT_EQ(screen->tickets().size(), 2u);
  // A 404 without the service's error envelope: its body gives no code, so the general sentence is
  // shown. The next failure has the same status but carries the code ticket_not_found, and gets
  // that code's own text.
  service.enqueue("GET", SupportApiFixtures::kTicketsPath, FakeResponse{404, {}, "<html>missing</html>"});
  screen->reload();
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->errorText().has_value() && !screen->loading(); }));
  uitest::settle();
  EXPECT_EQ(*screen->errorText(), "Could not load support tickets.");
  EXPECT_NE(part(DeskScreen::kErrorName), nullptr);
  EXPECT_EQ(part(DeskScreen::kRowsName), nullptr);
  EXPECT_EQ(screen->tickets().size(), 2u);  // the rows survive behind the error

  service.enqueue("GET", SupportApiFixtures::kTicketsPath,
                  SupportApiFixtures::errorEnvelope(404, "No such ticket", "ticket_not_found"));
  click(part(DeskScreen::kRetryName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->loading() && part(DeskScreen::kErrorName); }));
  uitest::settle();
  EXPECT_NE(uitest::visibleLabelsUnder(part(DeskScreen::kErrorName)).find(AppLocalizations::forLocale("en").errSupportTicketNotFound()),
            std::string::npos)
      << uitest::visibleLabelsUnder(part(DeskScreen::kErrorName));

  // The request count is part of the wait, so it can't end on the state from before the click.
  const auto before = listGets();
  click(part(DeskScreen::kRetryName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return listGets() > before && !screen->loading() && part(DeskScreen::kRowsName); }));
  EXPECT_FALSE(screen->errorText());
}

TEST_F(SupportTicketsScreenTest, AnEmptyListHasItsOwnNewTicketButton) {
  desk->tickets.clear();
  open();
  EXPECT_NE(part(DeskScreen::kEmptyName), nullptr);
  auto* mascot = part(DeskScreen::kEmptyMascotName);
  ASSERT_NE(mascot, nullptr);
  // The allocated size is checked, not the requested one, so the layout must really give the
  // mascot its square.
  EXPECT_EQ(mascot->get_allocated_width(), DeskScreen::kMascotSize);
  EXPECT_EQ(mascot->get_allocated_height(), DeskScreen::kMascotSize);
  click(part(DeskScreen::kEmptyNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return sheet() != nullptr; }));
}

TEST_F(SupportTicketsScreenTest, ARowOpensItsTicketAndThePoppedSummaryReplacesTheFirstMatch) {
  // The rows are now T-1002, T-1001, T-1002, so a match by number finds two of them.
  desk->tickets.push_back(desk->tickets[0]);  // the same number twice
  open();
  ASSERT_EQ(screen->tickets().size(), 3u);
  auto* tile = uitest::findNamed(part(DeskScreen::kRowsName), SupportTicketListTile::kName);
  click(tile);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kTicketRouteName; }));
  ASSERT_EQ(openedTickets, std::vector<std::string>{"T-1002"});

  SupportTicketSummary popped = screen->tickets()[0];
  popped.status = "closed";
  popped.isClosed = true;
  navigator->pop(std::any(popped));
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->tickets()[0].isClosed; }));
  // Row 2 has the same number but stays open: the search stops at the first match.
  EXPECT_FALSE(screen->tickets()[2].isClosed);

  // Nothing popped, or a summary of no row: the list stays.
  screen->openRow(1);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kTicketRouteName; }));
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kRouteName; }));
  SupportTicketSummary stranger;
  stranger.ticketNumber = "T-9";
  // Applied directly, without a route: T-9 matches no row, so nothing is replaced and nothing is
  // added, and the count stays 3.
  screen->applyPopped(std::any(stranger));
  EXPECT_EQ(screen->tickets().size(), 3u);
  EXPECT_EQ(screen->tickets()[1].ticketNumber, "T-1001");
}

TEST_F(SupportTicketsScreenTest, ARowWhoseNumberCannotBeAddressedDoesNotOpen) {
  // Neither can be a path segment of its own: .. would climb to the parent, and an empty one would
  // leave just the list's path.
  desk->tickets[0].number = "..";
  desk->tickets[1].number = "";
  open();
  // Goes past the tile and calls the page's own opener, so the check under test is the one behind
  // openRow.
  screen->openRow(0);
  screen->openRow(1);
  uitest::settle();
  EXPECT_TRUE(openedTickets.empty());
  EXPECT_EQ(navigator->currentRouteName(), DeskScreen::kRouteName);
}

TEST_F(SupportTicketsScreenTest, TheSheetChecksSubjectAndMessageOnSubmit) {
  open();
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField() && subjectField()->get_mapped(); }));
  // Four characters as typed, but only two without the outer blanks, which is under the minimum of
  // 3.
  uitest::typeInto(subjectField()->entry(), *window, " ab ");
  typeMessage("   ");
  click(sheetPart(support_sheet::kSubmit));
  EXPECT_EQ(subjectField()->errorMessage(), "Subject must be at least 3 characters");
  EXPECT_EQ(messageField()->error(), "This field is required");
  EXPECT_EQ(service.requests("POST", SupportApiFixtures::kTicketsPath).size(), 0u);

  // An empty subject gets the required text and not the one about length, though it breaks both
  // rules.
  subjectField()->setText("");
  click(sheetPart(support_sheet::kSubmit));
  EXPECT_EQ(subjectField()->errorMessage(), "This field is required");
  // Without its blanks the subject has exactly 3 characters, the shortest that passes.
  subjectField()->setText(" abc ");
  typeMessage("x");
  click(sheetPart(support_sheet::kSubmit));
  // The desk puts a new ticket at the front and numbers it on from T-1002.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !desk->tickets.empty() && desk->tickets.front().number == "T-1003"; }));
  EXPECT_EQ(desk->tickets.front().subject, "abc");
}

TEST_F(SupportTicketsScreenTest, TheLimitsHoldForTypingAndPasting) {
  open();
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return messageField() && messageField()->get_mapped(); }));
  // Fills the message to two characters below its limit of 5000, so the next paste has to be cut.
  pasteMessage(std::string(4998, 'a'));
  EXPECT_EQ(messageField()->length(), 4998);
  pasteMessage("bcdef");  // only two fit
  EXPECT_EQ(messageField()->length(), 5000);
  // Positions 4996 and 4997 are the last two of the a's, 4998 and 4999 hold b and c; def was
  // dropped from the end.
  EXPECT_EQ(messageField()->text().substr(4996), "aabc");
  // A typed key at the full length must be refused as well, since typing reaches the buffer by
  // another way than a paste.
  typeMessage("z");  // character 5001
  EXPECT_EQ(messageField()->length(), 5000);
  auto* counter = dynamic_cast<Gtk::Label*>(sheetPart(support_sheet::kMessageCounter));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->get_text(), "5000/5000");

  // The single-line subject is held to its limit too: 300 characters are cut. The field was empty,
  // so any length above 0 shows that the paste arrived.
  subjectField()->entry().grab_focus();
  Gtk::Clipboard::get()->set_text(std::string(300, 's'));
  g_signal_emit_by_name(subjectField()->entry().gobj(), "paste-clipboard");
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField()->length() > 0; }));
  EXPECT_EQ(subjectField()->length(), support_sheet::kSubjectMaxLength);
}

TEST_F(SupportTicketsScreenTest, ACreatedTicketReloadsTheListAndThenOpens) {
  open();
  // Taken before the sheet opens, so the only list request counted after it is the reload that
  // follows the create.
  const auto before = listGets();
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField() && subjectField()->get_mapped(); }));
  uitest::typeInto(subjectField()->entry(), *window, "Router drops");
  typeMessage("Every hour");
  click(sheetPart(support_sheet::kSubmit));
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kTicketRouteName; }));
  EXPECT_EQ(openedTickets, std::vector<std::string>{"T-1003"});
  EXPECT_EQ(listRequestsWhenOpened, before + 1);  // the reload came first
  EXPECT_EQ(screen->tickets().size(), 3u);
  EXPECT_EQ(sheet(), nullptr);
}

// The new-ticket sheet from the keyboard, with real key presses: a click in
// the subject, typing, Enter ("next") to the message, where Enter makes a
// new line, Shift+Tab back and Tab forward again, and Ctrl+Enter sends both.
TEST_F(SupportTicketsScreenTest, TheSheetIsFilledAndSentFromTheKeyboard) {
  open();
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField() && subjectField()->get_mapped(); }));
  uitest::clickThroughServer(subjectField()->entry(), *window);
  uitest::typeText(*window, "Router drops");
  uitest::pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(messageField()->view().has_focus()) << "Enter in the subject goes on to the message";
  uitest::typeText(*window, "Every hour\nsince Monday");
  EXPECT_EQ(messageField()->text(), "Every hour\nsince Monday");
  // Shift+Tab arrives as its own key symbol, ISO_Left_Tab, and not as a plain Tab with a modifier.
  uitest::pressKey(*window, GDK_KEY_ISO_Left_Tab);
  EXPECT_TRUE(subjectField()->focused());
  uitest::pressKey(*window, GDK_KEY_Tab);
  ASSERT_TRUE(messageField()->view().has_focus());
  // Two Enters have been pressed by now, one in each field, and neither may have sent the form.
  EXPECT_TRUE(service.requests("POST", SupportApiFixtures::kTicketsPath).empty());
  uitest::pressKey(*window, GDK_KEY_Return, GDK_CONTROL_MASK);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kTicketRouteName; }));
  auto sent = service.requests("POST", SupportApiFixtures::kTicketsPath);
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["subject"], "Router drops");
  EXPECT_EQ((*body)["message"], "Every hour\nsince Monday");
  // The field is searched for inside the sheet, so null means that the sheet is gone.
  EXPECT_EQ(messageField(), nullptr) << "the sheet closed";
}

TEST_F(SupportTicketsScreenTest, AFailedCreateKeepsTheTextsAndIsSentOnce) {
  open();
  // Queued ahead of the desk's route, so the first create is the one that fails.
  service.enqueue("POST", SupportApiFixtures::kTicketsPath, SupportApiFixtures::errorEnvelope(500, "Boom", "server_error"));
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField() && subjectField()->get_mapped(); }));
  uitest::typeInto(subjectField()->entry(), *window, "Router drops");
  typeMessage("Every hour");
  click(sheetPart(support_sheet::kSubmit));
  ASSERT_TRUE(uitest::pumpUntil([&] { return sheetPart(support_sheet::kError) != nullptr; }));
  // One request: a create isn't tried again on its own, which could make two tickets of one.
  EXPECT_EQ(service.requests("POST", SupportApiFixtures::kTicketsPath).size(), 1u);
  EXPECT_NE(uitest::visibleLabelsUnder(sheetPart(support_sheet::kError)).find("Could not create your support ticket."),
            std::string::npos);
  EXPECT_EQ(subjectField()->text(), "Router drops");
  EXPECT_EQ(messageField()->text(), "Every hour");
  EXPECT_TRUE(openedTickets.empty());
}

// A ticket the service refuses by field says the service's words where they
// belong: under the subject and the message, and other fields' words in the
// sheet's message row; the next try starts clean.
TEST_F(SupportTicketsScreenTest, AFieldRefusalIsSaidAtItsFieldAndTheRestInTheMessageRow) {
  open();
  // Starts from the usual error envelope and adds the per-field errors; each field maps to an
  // array of texts, here one apiece.
  FakeResponse refused = SupportApiFixtures::errorEnvelope(422, "The given data was invalid.", "validation_error");
  nlohmann::json body = nlohmann::json::parse(refused.body);
  body["errors"] = {{"subject", {"The subject may not contain links."}},
                    {"message", {"The message must name the server you used."}},
                    {"category", {"Pick a category for your ticket."}},
                    {"priority", {"SQLSTATE[23000]: Integrity constraint violation"}}};
  refused.body = body.dump();
  service.enqueue("POST", SupportApiFixtures::kTicketsPath, refused);
  click(part(DeskScreen::kNewTicketName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return subjectField() && subjectField()->get_mapped(); }));
  uitest::typeInto(subjectField()->entry(), *window, "See https://x.example");
  typeMessage("It drops");
  click(sheetPart(support_sheet::kSubmit));
  ASSERT_TRUE(uitest::pumpUntil([&] { return messageField()->error().has_value(); }));
  uitest::settle();
  EXPECT_EQ(subjectField()->errorMessage(), "The subject may not contain links.");
  EXPECT_TRUE(subjectField()->showsErrorLine());
  EXPECT_EQ(messageField()->error(), "The message must name the server you used.");
  ASSERT_NE(sheetPart(support_sheet::kError), nullptr);
  // The row is for fields without an input in the sheet. Of the two, category's text is shown;
  // priority's holds a database error and is left out. One usable text is enough to drop the
  // general sentence.
  const std::string row = uitest::visibleLabelsUnder(sheetPart(support_sheet::kError));
  EXPECT_NE(row.find("Pick a category for your ticket."), std::string::npos) << row;
  EXPECT_EQ(row.find("SQLSTATE"), std::string::npos) << "a developer's text is not shown: " << row;
  EXPECT_EQ(row.find("Could not create your support ticket."), std::string::npos) << row;
  EXPECT_EQ(subjectField()->text(), "See https://x.example");
  EXPECT_EQ(service.requests("POST", SupportApiFixtures::kTicketsPath).size(), 1u);

  // Only the subject changes. The message goes out again as it was, so its error from the first
  // answer must not hold back the second try, which the desk's own route now answers.
  subjectField()->setText("Drops every hour");
  click(sheetPart(support_sheet::kSubmit));
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kTicketRouteName; }));
  EXPECT_EQ(service.requests("POST", SupportApiFixtures::kTicketsPath).size(), 2u);
}

TEST_F(SupportTicketsScreenTest, APrefillOpensTheSheetOnceAndABlankOneNothing) {
  // Spaces and a newline only: trimmed, this prefill is empty and counts as none.
  open(std::string("   \n "));
  uitest::settle();
  EXPECT_EQ(sheet(), nullptr);
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != DeskScreen::kRouteName; }));
  // The old pointer must go, or the next open() could end its wait without the new page.
  screen = nullptr;

  open(std::string("My connection drops"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return messageField() != nullptr; }));
  // The prefill goes into the message; the subject is left for the user.
  EXPECT_EQ(messageField()->text(), "My connection drops");
  EXPECT_EQ(subjectField()->text(), "");
  // Cancelled, not sent, so the prefill has been offered but not used when the page is shown
  // again.
  click(sheetPart(support_sheet::kCancel));
  ASSERT_TRUE(uitest::pumpUntil([&] { return sheet() == nullptr; }));
  // The page shown again does not open it a second time.
  (void)navigator->pushNamed("other");
  uitest::settle();
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == DeskScreen::kRouteName; }));
  uitest::settle();
  EXPECT_EQ(sheet(), nullptr);
}

}  // namespace
}  // namespace nelvo

// The support desk's pages and sheets in English, German and Arabic, framed
// in the real window, for the developer to look at; every picture must be
// free of cut text, a grown window and unreadable text.
#include <gtest/gtest.h>

#include "core/services/auth/auth_state_store.h"
#include "core/services/support/support_tickets_api_service.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/form_field.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/support_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/settings/faq_screen.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "ui/screens/settings/support_ticket_detail_screen.h"
#include "ui/screens/settings/support_tickets_screen.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::SupportApiFixtures;
namespace st = support_ticket;

// Fixture for the pictures: each test brings the fake desk or the sign-in state into the wanted
// condition, then passes shoot() a factory that builds the page. The desk is shared with the
// service, so editing it changes what the next screen loads. A factory returns the widget to show,
// or null when it has already put its content on the page itself.
class SupportPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    // Signed in by default; otherwise the ticket list would show its signed-out state.
    env.services().authState().commitAccount(true);
    desk = SupportApiFixtures::sampleDesk();
    SupportApiFixtures::install(service, desk);
  }
  // Uses the desk's own account token, so requests are made as the account that owns the sample
  // tickets.
  std::shared_ptr<SupportTicketsApiService> api() {
    return std::make_shared<SupportTicketsApiService>(std::make_shared<test::FixedTokenSource>(desk->accountToken),
                                                      service.baseUrl() + "/api/v1",
                                                      std::make_shared<platform::HttpClient>());
  }
  SupportTicketsScreenServices listServices() {
    SupportTicketsScreenServices s;
    s.api = api();
    s.authState = &env.services().authState();
    // No picture opens a ticket from the list, so there is no page to build.
    s.ticketPage = [](const std::string&) -> Gtk::Widget* { return nullptr; };
    return s;
  }
  // Takes the pictures of one state and reports each problem with the picture's path. The ticket
  // texts are collected from the desk at the moment of the call: they are user content that reads
  // the same in every language and must not count as missing translations.
  void shoot(const std::string& screen, const std::string& state, const testing::ScreenshotFactory& factory) {
    testing::ScreenshotChecks checks;
    for (const auto& t : desk->tickets) {
      checks.untranslated.push_back(t.number);
      checks.untranslated.push_back(t.subject);
      for (const auto& m : t.messages) checks.untranslated.push_back(m.body);
    }
    // These two are typed or prefilled by the create sheet test and belong to no ticket on the
    // desk.
    checks.untranslated.insert(checks.untranslated.end(), {"Router drops every hour", "Since the update the tunnel drops."});
    auto shots = testing::captureScreenshots(screen, state, factory, checks);
    // One picture for each of the three languages.
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
  // Content of the topmost modal over the page, or null when there is no overlay or nothing is
  // open.
  static Gtk::Widget* top(Gtk::Widget& page) {
    auto* overlay = platform::Overlay::maybeOf(page);
    return overlay && overlay->topModal() ? overlay->topModal()->content() : nullptr;
  }
  // Looks the modal up again on every poll, since it may not exist yet, and also requires it to be
  // mapped so that later taps meet a visible sheet.
  static void waitSheet(Gtk::Widget& page, const std::string& name) {
    EXPECT_TRUE(uitest::pumpUntil([&] {
      auto* sheet = top(page);
      return sheet && uitest::findNamed(sheet, name) && sheet->get_mapped();
    })) << name;
    uitest::settle();
  }
  static void tap(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::sendButton(*w, GDK_BUTTON_PRESS);
    uitest::sendButton(*w, GDK_BUTTON_RELEASE);
    uitest::settle();
  }
  // Captures the id by value because the factory runs after this function has returned, once for
  // each picture, with a new screen every time.
  testing::ScreenshotFactory ticket(const std::string& id, bool waitForLoad = true) {
    return [this, id, waitForLoad](Gtk::Widget& page) -> Gtk::Widget* {
      SupportTicketDetailServices s;
      s.api = api();
      auto* screen = Gtk::manage(new SupportTicketDetailScreen(page, std::move(s), id));
      if (waitForLoad) { EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); })); }
      return screen;
    };
  }

  test::AppTestEnv env;
  test::FakeNelvoService service;
  std::shared_ptr<test::FakeSupportDesk> desk;
};

// The order of the steps matters: each one changes the sign-in state, the desk or the list's
// answer for all that follow. The empty list needs the desk's normal answer, so it comes before
// the error and the stall.
TEST_F(SupportPictures, TicketList) {
  auto loaded = [this](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = Gtk::manage(new SupportTicketsScreen(page, listServices()));
    EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
    return screen;
  };
  shoot("support", "list", loaded);
  env.services().authState().commitAccount(false);
  shoot("support", "signed_out", loaded);
  // Signs in again, or the remaining states would all be hidden behind the signed-out one.
  env.services().authState().commitAccount(true);
  auto tickets = desk->tickets;
  desk->tickets.clear();
  shoot("support", "empty", loaded);
  // A 404 with an HTML body instead of JSON brings up the error state.
  service.on("GET", SupportApiFixtures::kTicketsPath, test::FakeResponse{404, {}, "<html>gone</html>"});
  shoot("support", "error", loaded);
  service.stall("GET", SupportApiFixtures::kTicketsPath);
  // Does not use `loaded`: with the answer stalled, its wait for the end of loading could not
  // succeed.
  shoot("support", "loading", [this](Gtk::Widget& page) -> Gtk::Widget* {
    return Gtk::manage(new SupportTicketsScreen(page, listServices()));
  });
}

TEST_F(SupportPictures, CreateSheet) {
  shoot("support_create", "errors", [this](Gtk::Widget& page) -> Gtk::Widget* {
    // Spawned and not awaited, because the factory must go on to fill in the sheet while it is
    // open.
    platform::spawn(showSupportTicketCreateSheet(page, api(), std::nullopt));
    waitSheet(page, support_sheet::kName);
    auto* sheet = top(page);
    uitest::findNamed<platform::FormTextField>(sheet, support_sheet::kSubjectField)->setText("ab");
    tap(uitest::findNamed(sheet, support_sheet::kSubmit));
    return nullptr;
  });
  // Set only after the error pictures. From here a submit gets no answer, so the sheet stays in
  // its sending state while it is captured.
  service.stall("POST", SupportApiFixtures::kTicketsPath);
  shoot("support_create", "submitting", [this](Gtk::Widget& page) -> Gtk::Widget* {
    platform::spawn(showSupportTicketCreateSheet(page, api(), std::string("Since the update the tunnel drops.")));
    waitSheet(page, support_sheet::kName);
    auto* sheet = top(page);
    uitest::findNamed<platform::FormTextField>(sheet, support_sheet::kSubjectField)->setText("Router drops every hour");
    tap(uitest::findNamed(sheet, support_sheet::kSubmit));
    EXPECT_TRUE(uitest::pumpUntil([&] { return service.requests("POST", SupportApiFixtures::kTicketsPath).size() > 0; }));
    return nullptr;
  });
}

TEST_F(SupportPictures, TicketScreen) {
  shoot("ticket", "thread", ticket("T-1002"));
  shoot("ticket", "closed", ticket("T-1001"));
  // Edits the ticket shown as "thread" above, so that picture has to be taken first.
  desk->tickets[0].messages.clear();
  desk->tickets[0].status = "open";
  shoot("ticket", "empty", ticket("T-1002"));
  shoot("ticket", "error", ticket(".."));
  // Covers a short and a long score scale, 1 to 5 and 1 to 10, saved as "review5" and "review10".
  for (int max : {5, 10}) {
    desk->tickets[1].reviewPrompt = json{{"eligible", true}, {"score_min", 1}, {"score_max", max}};
    shoot("ticket", "review" + std::to_string(max), [this](Gtk::Widget& page) -> Gtk::Widget* {
      // On the page first: the sheet opens over it once the ticket is shown.
      SupportTicketDetailServices s;
      s.api = api();
      auto* screen = Gtk::manage(new SupportTicketDetailScreen(page, std::move(s), "T-1001"));
      // Packs the screen itself, unlike ticket(), because the review sheet needs the page in place
      // to open over. The reference cast throws if the page is not a Gtk::Box.
      dynamic_cast<Gtk::Box&>(page).pack_start(*screen, true, true);
      screen->show();
      // Recognises the review sheet by its submit button.
      waitSheet(page, st::kReviewSubmit);
      return nullptr;
    });
  }
}

TEST_F(SupportPictures, Faq) {
  shoot("faq", "collapsed", [](Gtk::Widget& page) -> Gtk::Widget* { return Gtk::manage(new FaqScreen(page, [] {})); });
  shoot("faq", "expanded", [](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = Gtk::manage(new FaqScreen(page, [] {}));
    // Toggled before the screen is placed on the page, leaving the entry between the two
    // untouched.
    screen->toggle(0);
    screen->toggle(2);
    return screen;
  });
}

}  // namespace
}  // namespace nelvo

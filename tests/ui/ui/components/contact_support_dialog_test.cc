/*
 * Opens the contact-support dialog in a real window and checks its texts, its buttons and what
 * each way of closing it sets off. The fixture shows a page inside a navigator and an overlay; the
 * dialog is opened from that page and then found by name in the overlay. Results are read from
 * three places: the fake launcher for the website, the event bus for the request to show the
 * tickets, and the overlay's modal count for closing. The signed-in state decides which buttons
 * there are, so the tests sign in before they open the dialog.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/contact_support_dialog.h"

namespace nelvo {
using namespace nelvo::platform;
using uitest::findNamed;

namespace {

// The services of a test whose browser is `launcher`.
nelvo::test::AppTestEnv::Options withBrowser(std::shared_ptr<UrlLauncher> launcher) {
  // The fixture keeps the same launcher, so it can read which addresses the dialog opened and
  // reset the list between rounds.
  nelvo::test::AppTestEnv::Options options;
  options.services.urlLauncher = std::move(launcher);
  return options;
}

class ContactSupportDialogTest : public nelvo::uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Static state, so TearDown takes it back. The website test expects this address with
    // "/contact" behind it.
    AppConstants::setWebSiteUrlForTesting("https://web.example.test");
    auto* nav = Gtk::manage(new Navigator());
    nav->addRoute("home", [this](const RouteSettings&) -> Gtk::Widget* {
      page = Gtk::manage(new Gtk::Label("page"));
      page->show();
      return page;
    });
    overlay = Gtk::manage(new Overlay(nav));
    overlay->setTransitionDuration(0);
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
    uitest::settle();
    // The page is created by the route's builder, so this shows that the push has run;
    // openDialog() dereferences the pointer.
    ASSERT_TRUE(page);
  }
  void TearDown() override {
    // The window closes first, while the site address its widgets may use is still the test's.
    WindowFixture::TearDown();
    AppConstants::setWebSiteUrlForTesting(std::nullopt);
  }
  void signIn() {
    AccountUser user;
    user.id = 3;
    user.email = "c@example.test";
    // Stores a session directly instead of going through a login. runTask finishes the task before
    // it returns, so a dialog opened next already sees the account.
    runTask((*AppServices::current().accountAuthService())._persistSession("tok-1", user, "login_dashboard"));
  }
  // Opens the dialog the way the product does and returns it once it is on screen.
  Gtk::Widget* openDialog(std::optional<std::string> message) {
    // Spawned, because the test has to keep running the loop and click while the dialog is open.
    spawn(ContactSupportDialog::show(*page, std::move(message)));
    uitest::settle();
    return findNamed(overlay, ContactSupportDialog::kName);
  }
  Gtk::Button* button(Gtk::Widget* dialog, const char* name) { return findNamed<Gtk::Button>(dialog, name); }
  void click(Gtk::Widget* widget) {
    // The ASSERT ends this helper and not the calling test; the null check keeps a button that
    // wasn't found from being dereferenced.
    ASSERT_TRUE(widget && widget->get_mapped());
    uitest::clickThroughServer(*widget, *window);
  }

  // Declared before env, whose initialiser reads it; members are initialised in the order of their
  // declaration.
  std::shared_ptr<nelvo::testing::FakeUrlLauncher> launcher = std::make_shared<nelvo::testing::FakeUrlLauncher>();
  nelvo::test::AppTestEnv env{withBrowser(launcher)};
  Gtk::Label* page = nullptr;
  Overlay* overlay = nullptr;
};

struct ShownCase {
  const char* label;
  bool signedIn;
  std::optional<std::string> message;
  const char* body;  // the text shown under the title, or null for none
  const char* website;
};

TEST_F(ContactSupportDialogTest, ShowsTitleBodyAndTheActionsOfTheAccountState) {
  // A message of blanks counts as no message and gives no body, and blanks around a real message
  // are cut for display. The website button has another label for a signed-in user, who has the
  // Support button as well.
  const ShownCase cases[] = {
      {"signed out, no message", false, std::nullopt, nullptr, "Get help"},
      {"signed out, blank message", false, "  \n ", nullptr, "Get help"},
      {"signed in, message trimmed", true, "  Your payment could not be matched.  ", "Your payment could not be matched.",
       "Visit website support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts from restarted services, so the account state is set by the row alone.
    env.restart();
    if (c.signedIn) signIn();
    auto* dialog = openDialog(c.message);
    ASSERT_TRUE(dialog);
    auto* title = findNamed<Gtk::Label>(dialog, ContactSupportDialog::kTitleName);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->get_text(), "Contact support");
    auto* body = findNamed<Gtk::Label>(dialog, ContactSupportDialog::kMessageName);
    EXPECT_EQ(body ? body->get_text().raw() : std::string("<none>"), c.body ? c.body : "<none>");

    // The actions in their order: OK, Support (signed in only), the website.
    std::vector<std::string> shown;
    // Collected in the order of the names asked for, so this proves which buttons exist and what
    // they say, not where they stand. The comparison of the x positions below covers the place.
    for (const char* name :
         {ContactSupportDialog::kOkName, ContactSupportDialog::kSupportName, ContactSupportDialog::kWebsiteName})
      if (auto* b = button(dialog, name)) shown.push_back(b->get_label());
    std::vector<std::string> expected{"OK"};
    if (c.signedIn) expected.push_back("Support");
    expected.push_back(c.website);
    EXPECT_EQ(shown, expected);
    auto* ok = button(dialog, ContactSupportDialog::kOkName);
    auto* website = button(dialog, ContactSupportDialog::kWebsiteName);
    ASSERT_TRUE(ok && website);
    int okX = 0, websiteX = 0, y = 0;
    ok->translate_coordinates(*window, 0, 0, okX, y);
    website->translate_coordinates(*window, 0, 0, websiteX, y);
    EXPECT_LT(okX, websiteX) << "left to right in reading order";
    // Two open dialogs would carry the same widget names, and the next lookup could find the old
    // one.
    overlay->closeTopModal();
    uitest::settle();
  }
}

TEST_F(ContactSupportDialogTest, WebsiteOpensTheContactPageAndCloses) {
  for (bool signedIn : {false, true}) {
    SCOPED_TRACE(signedIn ? "signed in" : "signed out");
    env.restart();
    if (signedIn) signIn();
    // The launcher outlives the restart, so the address from the first round would still be in its
    // list.
    launcher->launched.clear();
    auto* dialog = openDialog(std::nullopt);
    click(button(dialog, ContactSupportDialog::kWebsiteName));
    uitest::pumpUntil([&] { return !launcher->launched.empty(); }, 30000);
    EXPECT_EQ(launcher->launched, std::vector<std::string>{"https://web.example.test/contact"});
    EXPECT_EQ(overlay->openModalCount(), 0u);
  }
}

TEST_F(ContactSupportDialogTest, SupportAsksForTheTicketsWithTheMessageAsGiven) {
  signIn();
  std::vector<std::string> destinations;
  auto sub = AppServices::current().eventBus().subscribeToType<NavigationRequestEvent>([&](const NavigationRequestEvent& e) {
    destinations.push_back(e.destination + ":" + e.parameters.value("message", std::string("<none>")));
  });
  // The blanks around "Payment failed." must arrive unchanged, although the dialog cuts them for
  // display.
  for (std::optional<std::string> message : {std::optional<std::string>("  Payment failed.  "),
                                             std::optional<std::string>(), std::optional<std::string>("")}) {
    auto* dialog = openDialog(message);
    click(button(dialog, ContactSupportDialog::kSupportName));
    uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }, 30000);
  }
  // An event may be delivered after its dialog has closed, so the number of events is awaited
  // separately.
  uitest::pumpUntil([&] { return destinations.size() == 3; }, 30000);
  EXPECT_EQ(destinations, (std::vector<std::string>{"support_tickets:  Payment failed.  ", "support_tickets:<none>",
                                                   "support_tickets:<none>"}));
  EXPECT_TRUE(launcher->launched.empty());
}

TEST_F(ContactSupportDialogTest, OkAndATapOutsideCloseWithoutAnAction) {
  signIn();
  int published = 0;
  auto sub = AppServices::current().eventBus().subscribeToType<NavigationRequestEvent>(
      [&](const NavigationRequestEvent&) { ++published; });
  auto* dialog = openDialog("Message");
  click(button(dialog, ContactSupportDialog::kOkName));
  EXPECT_EQ(overlay->openModalCount(), 0u);

  ASSERT_TRUE(openDialog("Message"));
  ASSERT_EQ(overlay->openModalCount(), 1u);
  uitest::clickWindowAt(*window, 10, 10);  // on the barrier, far from the dialog
  EXPECT_EQ(overlay->openModalCount(), 0u);

  // Right beside the dialog's edge, on its inset from the window edge.
  auto* again = openDialog("Message");
  ASSERT_TRUE(again && again->get_parent());
  int x = 0, y = 0;
  // The left edge of the dialog's parent at half its height, in window coordinates. The click goes
  // 6 to the left of it: with x at 40 it lands at 34. The check that x is above 8 keeps that point
  // inside the window.
  again->get_parent()->translate_coordinates(*window, 0, again->get_parent()->get_allocated_height() / 2, x, y);
  ASSERT_GT(x, 8);
  uitest::clickWindowAt(*window, x - 6, y);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  // Gives a late event time to arrive before the count of zero is trusted.
  uitest::pumpFor(50);
  EXPECT_EQ(published, 0);
  EXPECT_TRUE(launcher->launched.empty());
}

TEST_F(ContactSupportDialogTest, TextsComeFromTheCatalogueAboveTheContext) {
  // The overlay is an ancestor of the page the dialog is opened from, so its German catalogue has
  // to be the one found on the way up.
  L10nX::attach(*overlay, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("de")));
  auto* dialog = openDialog(std::nullopt);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(findNamed<Gtk::Label>(dialog, ContactSupportDialog::kTitleName)->get_text(), "Support kontaktieren");
  EXPECT_EQ(button(dialog, ContactSupportDialog::kWebsiteName)->get_label(), "Hilfe erhalten");
}

// Every state in English, German and Arabic: nothing cut or squeezed, and the
// texts of that language's catalogue on screen.
TEST_F(ContactSupportDialogTest, ScreenshotsOfEveryState) {
  struct State {
    const char* name;
    bool signedIn;
    std::optional<std::string> message;
  };
  const State states[] = {
      {"signed_out", false, std::nullopt},
      {"signed_in", true, std::nullopt},
      {"signed_in_with_message", true,
       "We could not match your last payment to your account. Please send us the receipt number."},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    // The message is the service's, in its own words.
    nelvo::testing::ScreenshotChecks checks;
    // The same words appear in every language, and the check for untranslated text has to let them
    // pass.
    if (state.message) checks.untranslated = {*state.message};
    auto shots = nelvo::testing::captureScreenshots(
        "contact_support_dialog", state.name, [&](Gtk::Widget& at) -> Gtk::Widget* {
          // Built directly with the signed-in flag, so no session is needed. The dialog is opened
          // on the overlay here, which leaves no widget to return.
          Overlay::of(at)->openDialog(Gtk::manage(new ContactSupportDialog(at, state.message, state.signedIn)));
          return nullptr;
        }, checks);
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.path);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
      // The title, the message if there is one, then the buttons in their order on screen. The
      // whole list is compared, so an extra text fails the test just as a missing one does.
      std::vector<std::string> expected{l.contactSupportTitle()};
      if (state.message) expected.push_back(*state.message);
      expected.push_back(l.ok());
      if (state.signedIn) expected.push_back(l.support());
      expected.push_back(state.signedIn ? l.contactSupportWebsiteFallback() : l.contactSupportAction());
      EXPECT_EQ(shot.texts, expected);
    }
  }
}

}  // namespace

}  // namespace nelvo

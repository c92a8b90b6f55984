// Every form of the program driven by a keyboard alone, with real key
// presses through the X server: a click into the first field, then typing,
// Tab, typing… and Enter; the same walk backwards with Shift+Tab; and the
// focus ring of a field the keyboard moved to. The values reach the fake
// service (or the sheet's result), and the next page shows.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/spawn.h"
#include "platform/ui/form_field.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/keyboard_walk.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/startup_test_support.h"
#include "tests/ui/ui/screens/auth/signed_out_app_test.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/forgot_account_password_screen.h"
#include "ui/screens/auth/sign_up_screen.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace {

using platform::FormTextField;
using startuptest::pumpRealUntil;

using uitest::focusIn;
using uitest::focusName;
using Stop = uitest::KeyStop;
using uitest::walkBackwards;
using uitest::walkForwards;

// ---- the account forms of the signed-out program ----

class AccountFormKeysTest : public SignedOutAppTest {
 protected:
  // One row for each form: how to reach it, what to type in which order, and how to tell that
  // Enter sent it. The callbacks in a row may capture the fixture, so a row must not outlive its
  // test.
  struct FormCase {
    const char* form;
    const char* opener;  // the sign-in screen's control that opens it; none: the sign-in screen
    // Listed in Tab order, since the walks check that order as well as the typing. The last stop
    // has to be a FormTextField, because the first test looks it up as one and presses Enter in
    // it.
    std::vector<Stop> stops;
    const char* mainButton;
    const char* path;  // the request Enter sends
    std::function<void(const nlohmann::json&)> checkBody;
    // Polled while the main loop runs, so it has to answer false, not fail, as long as the next
    // page is not there yet.
    std::function<bool()> nextShown;
  };

  // Brings the program to the form of the row, at rest and ready for the first click. Without an
  // opener the sign-in screen itself is the form, and only the wait remains.
  void open(const FormCase& c) {
    ASSERT_NE(startSignedOut(), nullptr);
    if (c.opener) {
      auto* opener = uitest::findNamed(screen(), c.opener);
      ASSERT_NE(opener, nullptr);
      uitest::clickThroughServer(*opener, *bed.window);
    }
    // The form can already be found while the navigator is still changing pages, so both
    // conditions are needed: clicks through the server aim at a place on the screen, and the page
    // must have stopped moving.
    ASSERT_TRUE(pumpRealUntil([&] { return form(c) && !app->navigator()->transitioning(); }, 30000));
    uitest::settle();
  }
  // Looks the form up again on each call and gives null while there is no page. The walks get it
  // as a function for that reason, so they hold no pointer to a page that may be replaced.
  Gtk::Widget* form(const FormCase& c) { return page() ? platform::Screen::findNamed(*page(), c.form) : nullptr; }
  // The sign-up screen's pencil, once the name's proposal was checked.
  bool pencilShown(const FormCase& c) {
    // Being in the widget tree is not enough: Tab can only stop at the pencil once it is mapped.
    auto* pencil = uitest::findNamed(form(c), SignUpScreen::kPencilName);
    return pencil && pencil->get_mapped();
  }

  // The position in this list is the test parameter: 0 sign-in, 1 sign-up, 2 forgotten password.
  // accountFormName and the Values of the suite follow the same order, so a new form has to be
  // added in all three places.
  std::vector<FormCase> cases() {
    return {
        {UnifiedLoginScreen::kName,
         nullptr,
         {{UnifiedLoginScreen::kEmailName, "ada@example.test"}, {UnifiedLoginScreen::kPasswordName, "Secret-pass 1"}},
         AuthPrimaryCtaButton::kName,
         "/api/v1/auth/login",
         [](const nlohmann::json& body) {
           EXPECT_EQ(body["email"], "ada@example.test");
           EXPECT_EQ(body["password"], "Secret-pass 1");
         },
         [this] { return mainShown(); }},
        {SignUpScreen::kName,
         UnifiedLoginScreen::kSignUpName,
         {{SignUpScreen::kFullNameName, "Ada Lovelace"},
          {SignUpScreen::kEmailName, "ada@example.test"},
          // The pencil has no other key: Tab reaches it after the proposed name.
          {SignUpScreen::kPencilName, ""},
          {SignUpScreen::kPasswordName, "Secret-pass 1"},
          {SignUpScreen::kConfirmName, "Secret-pass 1"}},
         AuthPrimaryCtaButton::kName,
         "/api/v1/auth/register",
         [](const nlohmann::json& body) {
           EXPECT_EQ(body["name"], "Ada Lovelace");
           EXPECT_EQ(body["email"], "ada@example.test");
           EXPECT_EQ(body["password"], "Secret-pass 1");
           // The repeated password travels under its own key, so a form that merely compared the
           // two entries and dropped the second would fail here.
           EXPECT_EQ(body["password_confirmation"], "Secret-pass 1");
         },
         [this] { return mainShown(); }},
        {ForgotAccountPasswordScreen::kName,
         UnifiedLoginScreen::kForgotName,
         {{ForgotAccountPasswordScreen::kEmailName, "ada@example.test"}},
         ForgotAccountPasswordScreen::kSubmitName,
         "/api/v1/auth/forgot-password",
         [](const nlohmann::json& body) { EXPECT_EQ(body["email"], "ada@example.test"); },
         [this] {
           // This form does not lead to the main page: its success is a banner on the current
           // page, which counts only once it is mapped.
           auto* sent = uitest::findNamed(page(), ForgotAccountPasswordScreen::kSentBannerName);
           return sent && sent->get_mapped();
         }},
    };
  }
};

// The parameter is an index and not a FormCase, because the rows capture the running fixture,
// which does not exist yet when the suite is registered.
class AccountFormKeys : public AccountFormKeysTest, public ::testing::WithParamInterface<int> {};

TEST_P(AccountFormKeys, ClickTypeTabTypeEnterSendsEveryFieldAndShowsTheNextPage) {
  // The fake's account carries the same strings that the sign-in row types; change them together.
  user->email = "ada@example.test";
  user->password = "Secret-pass 1";
  // Copies the row: cases() returns a temporary vector, and a reference into it would dangle after
  // this line.
  const FormCase c = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.form);
  open(c);
  // The last argument is a hook that runs during the walk. In the sign-up form it holds the walk
  // at the email field until the pencil is mapped; a Tab pressed earlier would pass from the email
  // straight to the password and miss the expected stop.
  walkForwards(*bed.window, [&] { return form(c); }, c.stops, c.mainButton, [&] {
    // The pencil comes with the checked proposal of the typed name.
    if (std::string(c.form) == SignUpScreen::kName && focusIn(*bed.window, form(c), SignUpScreen::kEmailName))
      ASSERT_TRUE(pumpRealUntil([&] { return pencilShown(c); }, 30000));
  });
  auto* main = uitest::findNamed<ClickableWidget>(form(c), c.mainButton);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->focusRingShown()) << "Tab shows where the focus is";
  // Shift+Tab goes back the same way; Enter in the last field sends.
  walkBackwards(*bed.window, [&] { return form(c); }, c.stops, c.mainButton);
  // The last stop is the field whose Enter sends: the confirmation for sign-up, the password for
  // sign-in, and the email, the only field, for the forgotten password.
  auto* last = uitest::findNamed<FormTextField>(form(c), c.stops.back().name);
  last->entry().grab_focus();
  uitest::pressKey(*bed.window, GDK_KEY_Return);
  ASSERT_TRUE(pumpRealUntil([&] { return !service.requests("POST", c.path).empty(); }, 30000));
  auto sent = service.requests("POST", c.path);
  // The count covers the whole test, so it also proves that neither walk sent the form on its way
  // and that one Enter did not send it twice.
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_TRUE(body);
  c.checkBody(*body);
  // The next page depends on the service's answer, which comes after the request was recorded, so
  // it needs a wait of its own.
  EXPECT_TRUE(pumpRealUntil(c.nextShown, 30000));
}

// The main button takes Enter (and Space) once Tab has reached it.
TEST_P(AccountFormKeys, EnterOnTheMainButtonSends) {
  user->email = "ada@example.test";
  user->password = "Secret-pass 1";
  const FormCase c = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.form);
  open(c);
  // No backward walk follows here, so the focus is still on the main button when Return is
  // pressed, and the button, not a field, has to react.
  walkForwards(*bed.window, [&] { return form(c); }, c.stops, c.mainButton, [&] {
    if (std::string(c.form) == SignUpScreen::kName && focusIn(*bed.window, form(c), SignUpScreen::kEmailName))
      ASSERT_TRUE(pumpRealUntil([&] { return pencilShown(c); }, 30000));
  });
  uitest::pressKey(*bed.window, GDK_KEY_Return);
  ASSERT_TRUE(pumpRealUntil([&] { return !service.requests("POST", c.path).empty(); }, 30000));
  EXPECT_TRUE(pumpRealUntil(c.nextShown, 30000));
}

// Turns the index into the readable end of the test's name, so parameter 1 runs as "SignUp".
// GoogleTest accepts only letters, digits and underscores here, and no name twice.
std::string accountFormName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"SignIn", "SignUp", "ForgotPassword"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryAccountForm, AccountFormKeys, ::testing::Values(0, 1, 2), accountFormName);

// ---- the VPN device sheets ----

template <typename T>
platform::Task<void> keepValue(platform::Task<T> sheet, std::shared_ptr<std::optional<T>> out,
                               std::shared_ptr<bool> done) {
  // The parameters are taken by value, so the coroutine's frame owns the task and both shared
  // pointers while the sheet is open. The value is stored before the flag is set, so whoever sees
  // the flag can read the value.
  T value = co_await std::move(sheet);
  *out = std::move(value);
  *done = true;
}

class DeviceSheetKeysTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
  }
  // A failed assertion can leave a sheet open. It is closed, and the loop settled, while the
  // overlay still exists; the base class tears down last.
  void TearDown() override {
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  template <typename T>
  std::shared_ptr<std::optional<T>> open(platform::Task<T> sheet) {
    // Empty until the sheet has ended. For a sheet whose own result is optional this gives two
    // levels: the outer one says that the coroutine finished, the inner one that the sheet gave a
    // value.
    auto out = std::make_shared<std::optional<T>>();
    platform::spawn(keepValue<T>(std::move(sheet), out, done));
    EXPECT_TRUE(uitest::pumpUntil([&] { return topContent() && topContent()->get_mapped(); }));
    uitest::settle();
    return out;
  }
  // One flag serves the sheets of a test in turn, so it goes back to false before the next one
  // opens. Otherwise the wait for the result would end at once, with the result still empty.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

TEST_F(DeviceSheetKeysTest, EachSheetIsFilledWithTabAndSentWithEnterFromItsLastField) {
  namespace n = vpn_sheet;
  // Asks for the top modal's content at each use, so the same function serves all three sheets.
  auto sheet = [&] { return topContent(); };
  {
    SCOPED_TRACE("create");
    auto draft = open(showVpnProfileCreateSheet(*navigator->currentPage()));
    const std::vector<Stop> stops = {{n::kNameField, "Laptop"},
                                     {n::kUsernameField, "lap-1"},
                                     {n::kPasswordField, "chosen-pass-1"},
                                     {n::kEmailField, "ada@example.test"}};
    walkForwards(*window, sheet, stops, n::kAction);
    walkBackwards(*window, sheet, stops, n::kAction);
    uitest::findNamed<FormTextField>(sheet(), n::kEmailField)->entry().grab_focus();
    uitest::pressKey(*window, GDK_KEY_Return);  // "done"
    ASSERT_TRUE(uitest::pumpUntil([&] { return *done; }));
    ASSERT_TRUE(*draft && **draft);
    // The draft's order is name, username, email, password, while Tab visits the password before
    // the email.
    EXPECT_EQ(***draft, (VpnProfileCreateDraft{"Laptop", "lap-1", std::string("ada@example.test"),
                                               std::string("chosen-pass-1")}));
  }
  {
    SCOPED_TRACE("edit");
    *done = false;
    auto draft = open(showVpnProfileEditSheet(*navigator->currentPage(), "Laptop", "lap-1", false));
    // The fields start with the profile's values: the typing adds to them.
    auto* name = uitest::findNamed<FormTextField>(sheet(), n::kNameField);
    uitest::clickThroughServer(name->entry(), *window);
    // The click leaves the caret where it landed; -1 moves it to the end, so that typing " 2"
    // makes "Laptop 2".
    name->entry().set_position(-1);
    uitest::typeText(*window, " 2");
    uitest::pressKey(*window, GDK_KEY_Tab);
    ASSERT_TRUE(uitest::findNamed<FormTextField>(sheet(), n::kUsernameField)->focused()) << focusName(*window);
    // GTK selects an entry's text when Tab enters it, and typing would replace it. Moving the
    // caret to the end drops the selection, so "lap-1" becomes "lap-1x".
    uitest::findNamed<FormTextField>(sheet(), n::kUsernameField)->entry().set_position(-1);
    uitest::typeText(*window, "x");
    // X reports Tab with Shift held as a keysym of its own, not as GDK_KEY_Tab.
    uitest::pressKey(*window, GDK_KEY_ISO_Left_Tab);
    EXPECT_TRUE(name->focused()) << focusName(*window);
    // The username is the last field of this sheet, and the Shift+Tab above has just left it.
    uitest::findNamed<FormTextField>(sheet(), n::kUsernameField)->entry().grab_focus();
    uitest::pressKey(*window, GDK_KEY_Return);  // "done"
    ASSERT_TRUE(uitest::pumpUntil([&] { return *done; }));
    ASSERT_TRUE(*draft && **draft);
    EXPECT_EQ((**draft)->name, "Laptop 2");
    EXPECT_EQ((**draft)->username, std::optional<std::string>("lap-1x"));
  }
  {
    SCOPED_TRACE("set password");
    *done = false;
    auto password = open(showVpnProfileSetPasswordSheet(*navigator->currentPage(), "Laptop"));
    walkForwards(*window, sheet, {{n::kPasswordField, "chosen-pass-2"}}, n::kAction);
    uitest::findNamed<FormTextField>(sheet(), n::kPasswordField)->entry().grab_focus();
    uitest::pressKey(*window, GDK_KEY_Return);  // "done"
    ASSERT_TRUE(uitest::pumpUntil([&] { return *done; }));
    ASSERT_TRUE(*password && **password);
    EXPECT_EQ(***password, "chosen-pass-2");
  }
}


// ---- the focus ring in pictures ----

platform::Task<void> openAndForget(platform::Task<std::optional<VpnProfileCreateDraft>> sheet) {
  (void)co_await std::move(sheet);
}

// Moves the focus from the first field to the second with a real Tab, so
// the second wears the keyboard's focus ring.
void tabToSecond(Gtk::Widget& window, Gtk::Widget* content, const char* first, const char* second) {
  auto* top = dynamic_cast<Gtk::Window*>(&window);
  ASSERT_NE(top, nullptr);
  auto* from = uitest::findNamed<FormTextField>(content, first);
  ASSERT_NE(from, nullptr) << first;
  // The content was only just put into the page, and the entry cannot work with the keyboard focus
  // before it is mapped.
  ASSERT_TRUE(uitest::pumpUntil([&] { return from->entry().get_mapped(); }));
  // The program gives the first field its focus; only the move to the second one is made by a key,
  // and that move is what has to bring the ring.
  from->entry().grab_focus();
  uitest::pressKey(*top, GDK_KEY_Tab);
  auto* to = uitest::findNamed<FormTextField>(content, second);
  ASSERT_NE(to, nullptr) << second;
  EXPECT_TRUE(to->focusRingShown()) << "the focus is on " << focusName(*top);
}

TEST(FormFocusRingPictures, EveryFormWithTheKeyboardOnItsSecondField) {
  struct PictureCase {
    const char* state;
    std::function<Gtk::Widget*()> screen;  // null: the form is a sheet opened over the page
    const char* first;
    const char* second;
  };
  const std::vector<PictureCase> cases = {
      {"sign_in", [] { return Gtk::manage(new UnifiedLoginScreen()); }, UnifiedLoginScreen::kEmailName,
       UnifiedLoginScreen::kPasswordName},
      {"sign_up", [] { return Gtk::manage(new SignUpScreen()); }, SignUpScreen::kFullNameName,
       SignUpScreen::kEmailName},
      {"vpn_device_create", nullptr, vpn_sheet::kNameField, vpn_sheet::kUsernameField},
  };
  const testing::ScreenshotChecks checks{.untranslated = {"NelvoVPN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto shots = testing::captureScreenshots(
        "form_focus_ring", c.state,
        [&c](Gtk::Widget& page) -> Gtk::Widget* {
          auto* box = dynamic_cast<Gtk::Box*>(&page);
          EXPECT_NE(box, nullptr);
          Gtk::Widget* content = nullptr;
          if (c.screen) {
            // The new screen is managed, so the box owns it once packed. It is packed here already
            // because the Tab below needs the form inside a window.
            content = c.screen();
            box->pack_start(*content, true, true);
            content->show();
          } else {
            platform::spawn(openAndForget(showVpnProfileCreateSheet(page)));
            auto* overlay = platform::Overlay::maybeOf(page);
            // The sheet's coroutine is merely started above; its content is read after the overlay
            // reports it.
            EXPECT_TRUE(uitest::pumpUntil([&] { return overlay && overlay->topModal() && overlay->topModal()->content(); }));
            content = overlay->topModal()->content();
          }
          tabToSecond(*page.get_toplevel(), content, c.first, c.second);
          // Null because the form already stands in the page or over it, so there is no widget
          // left to hand over for placing.
          return nullptr;
        },
        checks);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace
}  // namespace nelvo

// The auth screens' layout pieces and controls in a real window: the story
// page around an on-screen keyboard, the form column, the field look, the
// buttons, the "or" divider and the back action; and the three looks in
// pictures.
#include "ui/screens/auth/auth_screen_layout.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/services/auth/user_mode_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/run.h"
#include "platform/ui/navigator.h"
#include "platform/ui/view_insets.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/app_entry_gate_scope.h"
#include "ui/screens/auth/auth_field_helpers.h"

namespace nelvo {
namespace {

using platform::FormTextField;
using platform::ViewInsets;
using uitest::findNamed;

// Puts the view insets back for the next test.
struct InsetsReset {
  // ViewInsets is one instance for the whole process, so insets left behind would shrink pages in
  // later tests. A destructor also runs when an assertion leaves the test early.
  ~InsetsReset() { ViewInsets::instance().setForTesting(0, 0); }
};

// Gives each test a window and a way to fill it. A Gtk window holds a single child, so place()
// works once per window; loops that need another tree call TearDown() and SetUp() first, which
// does not reset the insets.
class AuthLayoutTest : public uitest::WindowFixture {
 protected:
  void place(Gtk::Widget* content) {
    window->add(*content);
    showWindow();
  }
  // A missing widget gives -1, which matches no expected height, so the check fails with a message
  // instead of crashing.
  static int heightOf(Gtk::Widget* w) { return w ? w->get_allocated_height() : -1; }
  InsetsReset insetsReset;
};

// One scaffold goes through all steps in turn, so the test covers the switch in both directions
// and not just the first layout. It relies on the window being 842 high.
TEST_F(AuthLayoutTest, TheStoryPageCollapsesToAStripWhileAKeyboardIsOpen) {
  int backs = 0;
  auto* back = Gtk::manage(new AuthStoryBackButton([&backs] { ++backs; }));
  auto* body = Gtk::manage(new AuthStoryYellowBody({Gtk::manage(new Gtk::Label("form"))}));
  auto* scaffold = Gtk::manage(new AuthStorySplitScaffold({.yellowBody = body, .backButton = back}));
  place(scaffold);
  // The band and the strip are both in the tree from the start; the scaffold switches between them
  // by mapping one and unmapping the other. That is why both can be looked up once, before the
  // loop.
  auto* band = findNamed(scaffold, AuthStorySplitScaffold::kBandName);
  auto* strip = findNamed(scaffold, AuthStorySplitScaffold::kStripName);
  ASSERT_TRUE(band && strip);

  struct Step {
    const char* label;
    int top, keyboard;
    bool strip;
  };
  const Step steps[] = {
      {"closed", 0, 0, false},
      {"keyboard open", 0, 300, true},
      {"keyboard open under a top inset", 24, 300, true},
      {"closed again", 0, 0, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.label);
    // The first number is the top inset, the second the height of the keyboard; any step with a
    // keyboard expects the strip.
    ViewInsets::instance().setForTesting(s.top, s.keyboard);
    uitest::settle();
    EXPECT_EQ(scaffold->keyboardLayout(), s.strip);
    EXPECT_EQ(band->get_mapped(), !s.strip);
    EXPECT_EQ(strip->get_mapped(), s.strip);
    EXPECT_EQ(back->get_mapped(), !s.strip) << "no back button in the strip";
    if (s.strip) {
      // The strip grows by the top inset. With an inset of 24 it is 24 plus kStripHeight high, and
      // the body gives up those 24 pixels.
      EXPECT_EQ(heightOf(strip), s.top + AuthStorySplitScaffold::kStripHeight);
      auto* mark = findNamed<AuthStoryBrandMark>(strip, AuthStoryBrandMark::kName);
      ASSERT_TRUE(mark && mark->get_mapped());
      EXPECT_TRUE(mark->compact());
      // The compact mark does not build the product name at all, so it is absent and not merely
      // hidden.
      EXPECT_EQ(findNamed(strip, AuthStoryBrandMark::kProductNameName), nullptr);
      EXPECT_EQ(heightOf(body), 842 - heightOf(strip)) << "the body takes the rest";
    } else {
      // Flex 3 over flex 5.
      EXPECT_NEAR(heightOf(band), 842 * 3 / 8, 1);
      EXPECT_NEAR(heightOf(body), 842 * 5 / 8, 1);
      auto* mark = findNamed<AuthStoryBrandMark>(band, AuthStoryBrandMark::kName);
      ASSERT_TRUE(mark && mark->get_mapped());
      EXPECT_FALSE(mark->compact());
      EXPECT_EQ(heightOf(findNamed(mark, AuthStoryBrandMark::kPictureName)), AuthStoryBrandMark::kSize);
      EXPECT_EQ(findNamed<Gtk::Label>(mark, AuthStoryBrandMark::kProductNameName)->get_text(), "NelvoVPN");
    }
  }
  // The last step closed the keyboard, so the back button is mapped again and can take a click.
  uitest::clickThroughServer(*back, *window);
  EXPECT_EQ(backs, 1);
}

// Tries a window narrower than the limit, one exactly at it and one far wider, with a single entry
// standing in for a form.
TEST_F(AuthLayoutTest, TheFormColumnIsAtMost420WideAndCentred) {
  for (int width : {360, 420, 900}) {
    SCOPED_TRACE(width);
    // Swaps the window for a fresh one by running the fixture's own steps, since the previous
    // width's body still fills the old window.
    TearDown();
    SetUp();
    window->set_default_size(width, 700);
    window->resize(width, 700);
    auto* field = Gtk::manage(new Gtk::Entry());
    auto* body = Gtk::manage(new AuthStoryYellowBody({field}));
    place(body);
    auto* column = findNamed(body, AuthStoryYellowBody::kColumnName);
    ASSERT_TRUE(column);
    int x = 0, y = 0;
    // Gives the column's left edge in window coordinates, whatever containers lie between. For a
    // column 420 wide in a window of 900 the edge would be at 240, and 240 + 210 = 450 is the
    // middle.
    column->translate_coordinates(*window, 0, 0, x, y);
    const int inner = column->get_allocated_width();
    EXPECT_LE(inner, AuthStoryYellowBody::kMaxWidth);
    EXPECT_NEAR(x + inner / 2, width / 2, 1);
    EXPECT_EQ(field->get_allocated_width(), inner) << "the fields fill the column";
  }
}

// Separates two things that are easily mixed up: the error look (the red outline) and the error
// line (the message below the field). A border alone must not bring a line, while a text brings
// both.
TEST_F(AuthLayoutTest, TheFieldLookShowsTheErrorBorderWithoutAMessageLine) {
  struct Case {
    const char* label;
    std::optional<std::string> errorText;
    bool showErrorBorder;
    // What the field should report: `errorLook` for the outline, `line` for the message.
    bool errorLook, line;
  };
  const Case cases[] = {
      {"plain", std::nullopt, false, false, false},
      {"error text", "Enter your email", false, true, true},
      {"error border only", std::nullopt, true, true, false},
      {"error border and text", "Enter your email", true, true, true},
  };
  for (bool onYellow : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.label << (onYellow ? ", on yellow" : ", on blue"));
      TearDown();
      SetUp();
      auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      auto* field = Gtk::manage(new FormTextField(
          {.decoration = authFieldDecoration(*column, "mail", "Email", c.errorText, std::nullopt, onYellow, c.showErrorBorder)}));
      // A field with default arguments serves as the measure for height: equal to it means no
      // message line, taller means there is one.
      auto* plain = Gtk::manage(new FormTextField({.decoration = authFieldDecoration(*column, "mail", "Email")}));
      column->pack_start(*field, Gtk::PACK_SHRINK);
      column->pack_start(*plain, Gtk::PACK_SHRINK);
      place(column);
      EXPECT_EQ(field->hasErrorLook(), c.errorLook);
      EXPECT_EQ(field->showsErrorLine(), c.line);
      // The message widget exists in either case and is only unmapped when there is no text, so
      // the lookup finds it for each case.
      EXPECT_EQ(findNamed(field, FormTextField::kErrorName)->get_mapped(), c.line);
      // No room is kept for a message that is not there.
      if (!c.line) EXPECT_EQ(field->get_allocated_height(), plain->get_allocated_height());
      else EXPECT_GT(field->get_allocated_height(), plain->get_allocated_height());
      plain->entry().grab_focus();  // the window gives the first field the focus
      uitest::settle();
      // Read while the other field has the focus, because the width differs with it: 1.75 without
      // the focus and 2 with it, in the same red.
      const auto outline = field->outline();
      if (c.errorLook) {
        EXPECT_EQ(outline.color, NelvoStoryColors::kErrorRed);
        EXPECT_DOUBLE_EQ(outline.width, 1.75);
        field->entry().grab_focus();
        uitest::settle();
        ASSERT_TRUE(field->focused());
        EXPECT_DOUBLE_EQ(field->outline().width, 2);
        EXPECT_EQ(field->outline().color, NelvoStoryColors::kErrorRed);
      } else {
        // Only the red is ruled out here; the normal outline colour may differ between the yellow
        // and the blue page.
        EXPECT_FALSE(outline.color == NelvoStoryColors::kErrorRed);
      }
    }
  }
}

// A button without an action and a busy one must both ignore presses, and only the busy one shows
// the spinner.
TEST_F(AuthLayoutTest, ThePrimaryButtonRunsItsActionOnlyWhenEnabledAndNotBusy) {
  struct Case {
    const char* label;
    bool action, busy;
    bool runs, spinner;
  };
  // The busy case does have an action, so it is the busy state alone that holds the presses back.
  const Case cases[] = {
      {"enabled", true, false, true, false},
      {"no action", false, false, false, false},
      {"busy", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    int taps = 0;
    AuthPrimaryCtaButtonFields fields{.label = "Sign in", .icon = "login", .busy = c.busy};
    // Without an action `onPressed` stays empty, which is what disables the button.
    if (c.action) fields.onPressed = [&taps] { ++taps; };
    auto* button = Gtk::manage(new AuthPrimaryCtaButton(fields));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Packed to shrink in a vertical box, the button gets the full width but only the height it
    // asks for, so kHeight is measured and not a stretched size.
    column->pack_start(*button, Gtk::PACK_SHRINK);
    place(column);
    EXPECT_EQ(button->get_allocated_width(), 420) << "full width";
    EXPECT_EQ(button->get_allocated_height(), AuthPrimaryCtaButton::kHeight);
    // Two clicks tell an action that runs per press from one that runs just once: the enabled case
    // must count 2.
    uitest::clickThroughServer(*button, *window);
    uitest::clickThroughServer(*button, *window);
    EXPECT_EQ(taps, c.runs ? 2 : 0);
    // The spinner and the label replace each other in the tree, so the checks ask whether they
    // exist, not whether they are visible.
    EXPECT_EQ(findNamed(button, AuthPrimaryCtaButton::kSpinnerName) != nullptr, c.spinner);
    EXPECT_EQ(findNamed(button, AuthPrimaryCtaButton::kLabelName) != nullptr, !c.spinner);
  }
}

TEST_F(AuthLayoutTest, TheOrDividerUpperCasesTheWordOfTheCurrentLanguage) {
  for (const char* language : {"en", "de", "ru", "ar"}) {
    SCOPED_TRACE(language);
    TearDown();
    SetUp();
    auto* root = Gtk::manage(new Gtk::Box());
    // Attaches the language to the root, so that the divider below it takes its word from there
    // and not from a default.
    L10nX::attach(*root, std::shared_ptr<AppLocalizations>(lookupAppLocalizations(language)));
    auto* divider = Gtk::manage(new AuthOrDivider(true));
    root->pack_start(*divider, Gtk::PACK_EXPAND_WIDGET);
    place(root);
    const auto& l = AppLocalizations::forLocale(language);
    EXPECT_EQ(findNamed<Gtk::Label>(divider, AuthOrDivider::kLabelName)->get_text(),
              upperCaseIn(l.welcomeOrLabel(), language));
  }
  // The loop takes its expected text from upperCaseIn() itself and would pass even if that changed
  // nothing. This line pins one result as a literal.
  EXPECT_EQ(upperCaseIn(AppLocalizations::forLocale("en").welcomeOrLabel(), "en"), "OR");
}

// The text of the first label under `root`.
std::string firstLabel(Gtk::Widget& root) {
  // A label ends the search on its branch even when its text is empty; the caller then takes the
  // empty string as nothing found and goes on with the next child.
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) return label->get_text();
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children())
      if (auto text = firstLabel(*child); !text.empty()) return text;
  return {};
}

// Adds a navigator to the window, so the back footer can be tried with a route below it, without
// one, and under the entry gate.
class AuthBackTest : public AuthLayoutTest {
 protected:
  void SetUp() override {
    // The base creates the window that place() fills further down, so it has to run first.
    AuthLayoutTest::SetUp();
    nav = Gtk::manage(new platform::Navigator());
    // With no transition a single settle() after a push or pop is enough to see the result.
    nav->setTransitionDuration(0);
    place(nav);
    // Replaces the sign-in screen by a plain named label, so the test can recognise it without
    // building the real one.
    env.services().entryScreens.signInScreen = [] {
      auto* page = Gtk::manage(new Gtk::Label("sign-in"));
      page->set_name("sign_in_page");
      return page;
    };
  }
  // A page-look page with its back footer, pushed under `name`.
  Gtk::Widget* pushPage(const std::string& name) {
    // The route's builder writes the footer into this local by reference, so the page has to be
    // built before the method returns. settle() sees to that; if the builder did not run, the
    // result is null and the caller's assertion catches it.
    Gtk::Widget* footer = nullptr;
    (void)nav->push(platform::namedPageRoute(
        [&footer] {
          footer = authScreenBackFooter();
          return footer;
        },
        name));
    uitest::settle();
    return footer;
  }
  test::AppTestEnv env;
  platform::Navigator* nav = nullptr;
};

// Two routes lie on the navigator. The first click pops "auth_signup" and uncovers "first"; the
// second finds nothing left to pop.
TEST_F(AuthBackTest, BackPopsWhenItCanAndOtherwiseOpensTheSignInScreen) {
  pushPage("first");
  auto* second = pushPage("auth_signup");
  ASSERT_TRUE(second && second->get_mapped());
  EXPECT_EQ(firstLabel(*second), "Back") << "the catalogue's back label when none is given";
  uitest::clickThroughServer(*second, *window);
  uitest::settle();
  ASSERT_EQ(nav->currentRouteName(), "first");

  // The first route has nothing below it: the sign-in screen takes its place.
  auto* first = findNamed(nav, kAuthBackFooterName);
  ASSERT_TRUE(first && first->get_mapped());
  uitest::clickThroughServer(*first, *window);
  uitest::settle();
  EXPECT_EQ(nav->currentRouteName(), "auth_login");
  // Nothing to pop shows that the sign-in screen replaced the route and was not pushed on top of
  // it.
  EXPECT_FALSE(nav->canPop());
  EXPECT_TRUE(findNamed(nav, "sign_in_page"));
}

TEST_F(AuthBackTest, UnderTheEntryGateBackShowsTheGatesSignInAndForgetsTheHeldMode) {
  // Sets a mode first, so that there is something to forget when back is pressed.
  platform::runTask(AppServices::current().userModes().setMode(UserMode::shared));
  int logins = 0;
  Gtk::Widget* footer = nullptr;
  (void)nav->push(platform::namedPageRoute(
      [&] {
        footer = authScreenBackFooter();
        // The footer sits inside the scope, so its press finds the gate's callback. That one is
        // counted here; the second callback is not of interest and does nothing.
        return Gtk::manage(new AppEntryGateScope(*footer, [&logins] { ++logins; }, [] {}));
      },
      "/"));
  uitest::settle();
  ASSERT_TRUE(footer && footer->get_mapped());
  uitest::clickThroughServer(*footer, *window);
  // The press goes to the callback instead of the navigator, which is why the route is still "/"
  // afterwards.
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(nav->currentRouteName(), "/") << "the gate shows the sign-in screen itself";
  EXPECT_EQ(platform::runTask(AppServices::current().userModes().getMode()), std::nullopt)
      << "the shared mode lived only in memory";
}

// ---------------------------------------------------------------------------
// Pictures.

// The sign-in form of the story look, its fields as `fields` builds them.
Gtk::Widget* storySignInPage(Gtk::Widget& page) {
  // The words come from the page being pictured, so each picture shows the form in its own
  // language.
  const auto& l = L10nX::l10n(page);
  auto* email = Gtk::manage(new FormTextField({.decoration = authFieldDecoration(page, "mail", l.email(), std::nullopt,
                                                                                 std::nullopt, true)}));
  email->setText("someone@example.com");
  auto* password = Gtk::manage(new FormTextField({.decoration = authFieldDecoration(page, "lock", l.password(),
                                                                                    std::nullopt, std::nullopt, true),
                                                  .text = "secret-pass",
                                                  .obscure = true,
                                                  .obscureToggle = true,
                                                  .obscureIcon = authObscureIcon()}));
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  fields->pack_start(*email, Gtk::PACK_SHRINK);
  fields->pack_start(*password, Gtk::PACK_SHRINK);
  // The children are laid out in the order given: intro, secondary button, divider, fields,
  // primary button. The two buttons have empty actions so that they are drawn enabled.
  auto* body = Gtk::manage(new AuthStoryYellowBody({
      Gtk::manage(new AuthScreenFormIntro(l.signIn(), l.unifiedLoginSubtitle(), true)),
      Gtk::manage(new AuthSecondaryButton({.label = l.signUpWithEmail(), .icon = "mail", .onPressed = [] {}})),
      Gtk::manage(new AuthOrDivider(true)),
      Gtk::manage(new AuthFormFieldsPanel(fields, 14, true)),
      Gtk::manage(new AuthPrimaryCtaButton({.label = l.signIn(), .icon = "login", .onPressed = [] {}})),
  }));
  return Gtk::manage(new AuthStorySplitScaffold(
      {.yellowBody = body, .backButton = Gtk::manage(new AuthStoryBackButton([] {}))}));
}

// A page-look form after a submit that failed: messages under the fields, a
// field in the error look without a message, and the busy button.
Gtk::Widget* pageFormWithErrors(Gtk::Widget& page) {
  const auto& l = L10nX::l10n(page);
  // This field starts empty and gets its message from a validator; the e-mail and confirmation
  // fields get theirs ready-made through the decoration. The picture so covers both ways to an
  // error line.
  auto* name = Gtk::manage(new FormTextField(
      {.decoration = authFieldDecoration(page, "info", l.fullName()),
       .validator = [&l](const std::string& t) -> std::optional<std::string> {
         if (t.empty()) return l.enterName();
         return std::nullopt;
       }}));
  auto* email = Gtk::manage(new FormTextField(
      {.decoration = authFieldDecoration(page, "mail", l.email(), l.enterValidEmail()), .text = "someone@"}));
  // The last two decoration arguments are `onYellow` false and `showErrorBorder` true: a red
  // outline with no line of text.
  auto* password = Gtk::manage(new FormTextField({.decoration = authFieldDecoration(page, "lock", l.password(), std::nullopt,
                                                                                    std::nullopt, false, true),
                                                  .text = "short",
                                                  .obscure = true,
                                                  .obscureToggle = true,
                                                  .obscureIcon = authObscureIcon()}));
  auto* confirm = Gtk::manage(new FormTextField(
      {.decoration = authFieldDecoration(page, "lock", l.confirmPassword(), l.passwordsDoNotMatch()),
       .text = "other",
       .obscure = true,
       .obscureToggle = true,
       .obscureIcon = authObscureIcon()}));
  // Runs the validator by hand, as a submit would. The name is empty, so it answers with
  // enterName().
  name->validate();
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  for (auto* f : {name, email, password, confirm}) fields->pack_start(*f, Gtk::PACK_SHRINK);
  auto* body = Gtk::manage(new AuthScreenBody(
      // The "or" divider belongs to the Google section, which a build
      // without a Google client id leaves out whole.
      {Gtk::manage(new AuthScreenHeader(l.createYourAccount(), l.createYourAccountSubtitle())),
       Gtk::manage(new AuthFormFieldsPanel(fields, 14, false)),
       Gtk::manage(new AuthPrimaryCtaButton({.label = l.createAccount(), .onPressed = [] {}, .busy = true}))},
      authScreenBackFooter(l.signIn())));
  return Gtk::manage(new PremiumSettingsScaffold({.title = l.createAccount(), .body = body}));
}

// Each state is pictured through the same builder call, and a shot counts as good when it reports
// no problems and contains a text that only the built form can have brought in.
TEST(AuthLookScreenshots, TheStoryAndPageLooksInEveryLanguage) {
  // There is no fixture here, so the test holds its own guard for the insets.
  InsetsReset reset;
  for (const std::string state : {"split", "split_keyboard", "page_form_errors"}) {
    SCOPED_TRACE(state);
    // Set anew for each state, so the keyboard of "split_keyboard" is gone again before the form
    // with errors is drawn.
    ViewInsets::instance().setForTesting(0, state == "split_keyboard" ? 320 : 0);
    auto shots = nelvo::testing::captureScreenshots("auth_look", state, [&](Gtk::Widget& page) -> Gtk::Widget* {
      return state == "page_form_errors" ? pageFormWithErrors(page) : storySignInPage(page);
    });
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.path);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      const auto& l = AppLocalizations::forLocale(shot.language);
      // The expected word is looked up in the shot's own language, so a picture that fell back to
      // another language fails where the two words differ.
      const std::string expected = state == "page_form_errors" ? l.enterValidEmail() : l.signIn();
      EXPECT_NE(std::find(shot.texts.begin(), shot.texts.end(), expected), shot.texts.end()) << expected;
    }
  }
}

}  // namespace
}  // namespace nelvo

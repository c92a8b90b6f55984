// The VPN profile sheets under a real display: typed forms checked on their
// action or Enter, the values they close with, Cancel, a tap outside and
// Escape, and the credentials sheet's copy through the real X clipboard,
// cleared again on the virtual clock.
#include "ui/screens/settings/vpn_profile_form_sheet.h"

#include <gtest/gtest.h>

#include "platform/async/spawn.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/secret_clipboard.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace {

namespace names = vpn_sheet;
using platform::FormTextField;

// The texts of the labels under `widget`, in tree order, one per line.
std::string labelsUnder(Gtk::Widget* widget) {
  // Walks depth first and returns at a label before trying the container branch. A null widget
  // gives an empty string, so callers may pass one.
  if (!widget) return "";
  if (auto* label = dynamic_cast<Gtk::Label*>(widget)) return label->get_text();
  std::string out;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : container->get_children()) {
      const std::string text = labelsUnder(child);
      // The line break goes in only once something has been collected, and empty labels are
      // skipped: "a", "" and "b" give "a\nb" with no blank line.
      if (!text.empty()) out += (out.empty() ? "" : "\n") + text;
    }
  return out;
}

// The sheet's value lands in storage the test and the task share: a sheet
// still open when the test ends completes during the tear-down.
template <typename T>
platform::Task<void> keepSheetValue(platform::Task<T> sheet, std::shared_ptr<std::optional<T>> out,
                                    std::shared_ptr<bool> done) {
  // Suspends until the sheet closes. The value is stored before the flag is raised, so a test that
  // sees `done` true can read `out`.
  T value = co_await std::move(sheet);
  *out = std::move(value);
  *done = true;
}

// The same for a sheet that closes without a value: only the flag is left to report.
platform::Task<void> keepCredentialsClosed(platform::Task<void> sheet, std::shared_ptr<bool> done) {
  co_await std::move(sheet);
  *done = true;
}

// Drives one sheet at a time. `open` starts the sheet as its own task, the helpers act on whatever
// modal is on top, and `waitClosed` pumps until that task has raised the flag.
class VpnProfileSheetsTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
  }
  void TearDown() override {
    // Must come first: the clock is installed as a raw pointer to an object this fixture owns, so
    // it may not stay current once the fixture goes.
    platform::Clock::setCurrent(nullptr);
    // Closing the modals lets the tasks still waiting on them finish, and settling gives them the
    // chance to run while the window still exists.
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  // From here on time moves only when the test says.
  platform::VirtualClock& holdTime() {
    // Call it once the sheet is up and before the click whose timer is to be measured, so that the
    // timer counts on this clock.
    clock = std::make_unique<platform::VirtualClock>();
    platform::Clock::setCurrent(clock.get());
    return *clock;
  }
  Gtk::Widget& page() { return *navigator->currentPage(); }
  // Starts `sheet` and waits until it is up.
  // Starts `sheet`, waits until it is up, and answers where its value will be.
  template <typename T>
  std::shared_ptr<std::optional<T>> open(platform::Task<T> sheet) {
    // Each sheet gets its own flag. With the previous sheet's flag, already true, `waitClosed`
    // would return at once.
    done = std::make_shared<bool>(false);
    // Empty until the sheet closes. Most sheets answer with an optional themselves, hence the
    // stacked dereferences: `*draft` is the outer optional, `**draft` the sheet's answer and
    // `***draft` the draft inside it.
    auto out = std::make_shared<std::optional<T>>();
    platform::spawn(keepSheetValue<T>(std::move(sheet), out, done));
    settleOpen();
    return out;
  }
  void settleOpen() {
    // Checks for null first, because there is no top content until the modal has been pushed. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(uitest::pumpUntil([&] { return topContent() && topContent()->get_mapped(); }));
    uitest::settle();
  }
  // Reads the flag of the sheet opened last, since `open` replaces the member.
  void waitClosed() { ASSERT_TRUE(uitest::pumpUntil([&] { return *done; })); }
  // Looks only inside the top modal, so a widget of the same name on the page below is not found.
  Gtk::Widget* part(const std::string& name) { return uitest::findNamed(topContent(), name); }
  FormTextField* field(const std::string& name) { return uitest::findNamed<FormTextField>(topContent(), name); }
  void click(const std::string& name) {
    Gtk::Widget* w = part(name);
    ASSERT_NE(w, nullptr) << name;
    uitest::clickThroughServer(*w, *window);
  }
  void type(const std::string& name, const std::string& text) {
    FormTextField* f = field(name);
    ASSERT_NE(f, nullptr) << name;
    uitest::typeInto(f->entry(), *window, text);
  }
  // A missing field gives a text of its own, so that a check for an empty message fails instead of
  // passing by accident.
  std::string error(const std::string& name) { return field(name) ? field(name)->errorMessage() : "<no field>"; }

  // Never null, so it can be dereferenced before a sheet has been opened.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  std::unique_ptr<platform::VirtualClock> clock;
};

TEST_F(VpnProfileSheetsTest, CreateFormRefusesBlanksAndShortPasswordsAndClosesWithATrimmedDraft) {
  auto draft = open(showVpnProfileCreateSheet(page()));
  EXPECT_EQ(topContent()->get_name(), names::kCreateName);
  // The name field has the focus; Enter walks the fields and submits in the last.
  type(names::kNameField, "   ");
  // 11 characters as typed but 7 once trimmed: the length error below appears only if the trimmed
  // text is what gets counted against the minimum of 8.
  type(names::kPasswordField, "  1234567  ");
  click(names::kAction);
  EXPECT_EQ(error(names::kNameField), "This field is required");
  EXPECT_EQ(error(names::kUsernameField), "This field is required");
  EXPECT_EQ(error(names::kPasswordField), "At least 8 characters");
  // The e-mail was left blank as well, but it is optional and so carries no error.
  EXPECT_EQ(error(names::kEmailField), "");
  EXPECT_FALSE(*done);

  field(names::kNameField)->setText("  Laptop ");
  field(names::kUsernameField)->setText(" lap-1 ");
  field(names::kPasswordField)->setText("  12345678  ");
  // The e-mail is the last field, so Enter here submits instead of moving on.
  field(names::kEmailField)->entry().grab_focus();
  uitest::pressKey(*window, GDK_KEY_Return);
  waitClosed();
  // The outer optional says the task finished, the inner one that the sheet closed with a draft
  // and was not dismissed. Both must hold before the triple dereference below.
  ASSERT_TRUE(*draft && **draft);
  // Trimming "  12345678  " leaves exactly 8 characters, the shortest password accepted. The third
  // member is the untouched e-mail.
  EXPECT_EQ(***draft, (VpnProfileCreateDraft{"Laptop", "lap-1", std::nullopt, "12345678"}));

  // An empty password and e-mail are absent from the draft.
  draft = open(showVpnProfileCreateSheet(page()));
  field(names::kNameField)->setText("Phone");
  field(names::kUsernameField)->setText("ph");
  // Spaces alone trim to nothing, so this must end as an absent e-mail, not as an empty string.
  field(names::kEmailField)->setText("  ");
  click(names::kAction);
  waitClosed();
  EXPECT_EQ(***draft, (VpnProfileCreateDraft{"Phone", "ph", std::nullopt, std::nullopt}));
}

TEST_F(VpnProfileSheetsTest, TabAndEnterMoveThroughTheFieldsInOrder) {
  auto draft = open(showVpnProfileCreateSheet(page()));
  EXPECT_TRUE(field(names::kNameField)->focused());
  uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_TRUE(field(names::kUsernameField)->focused());
  uitest::pressKey(*window, GDK_KEY_Tab);
  EXPECT_TRUE(field(names::kPasswordField)->focused());
  // Enter in a field that is not the last one moves the focus and must not submit.
  EXPECT_FALSE(*done);
}

TEST_F(VpnProfileSheetsTest, LockedUsernameIsNotEditableNotCheckedAndNotSent) {
  // The last argument locks the username.
  auto draft = open(showVpnProfileEditSheet(page(), "Main", "owner-1", true));
  FormTextField* username = field(names::kUsernameField);
  ASSERT_NE(username, nullptr);
  EXPECT_EQ(username->text(), "owner-1");
  EXPECT_FALSE(username->entry().get_sensitive());
  auto* note = uitest::findNamed<Gtk::Label>(topContent(), names::kFieldNote);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->get_text(), "Username can't be changed on the primary profile.");
  // Emptied from code, as the insensitive entry takes no typing. If the locked field were still
  // checked as required, the sheet would stay open and `waitClosed` would fail.
  username->setText("");
  field(names::kNameField)->setText(" Home  ");
  click(names::kAction);
  waitClosed();
  // The absent username tells the caller to leave it out, although the field had a text when the
  // sheet opened.
  EXPECT_EQ(***draft, (VpnProfileEditDraft{"Home", std::nullopt}));

  // Unlocked: the username is required and sent trimmed.
  draft = open(showVpnProfileEditSheet(page(), "Tablet", "tab-1", false));
  field(names::kUsernameField)->setText("  ");
  click(names::kAction);
  EXPECT_EQ(error(names::kUsernameField), "This field is required");
  // Corrects the same open sheet: a refused submit leaves it usable, and the second click goes
  // through.
  field(names::kUsernameField)->setText(" tab-2 ");
  click(names::kAction);
  waitClosed();
  EXPECT_EQ(***draft, (VpnProfileEditDraft{"Tablet", "tab-2"}));
}

TEST_F(VpnProfileSheetsTest, SetPasswordSheetChecksTheTrimmedText) {
  auto password = open(showVpnProfileSetPasswordSheet(page(), "Tablet"));
  auto* subtitle = uitest::findNamed<Gtk::Label>(topContent(), VpnProfileSheetShell::kSubtitleName);
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->get_text(), "Set a new password for Tablet. You'll see it once to copy.");
  struct Case {
    const char* typed;
    const char* message;
  };
  // All cases run in one sheet, each overwriting the text and the error of the one before. "
  // abcdefg " is 9 characters raw but 7 trimmed, so it is too short.
  for (const Case& c : {Case{"", "This field is required"}, Case{"   ", "This field is required"},
                        Case{" abcdefg ", "At least 8 characters"}}) {
    field(names::kPasswordField)->setText(c.typed);
    click(names::kAction);
    EXPECT_EQ(error(names::kPasswordField), c.message) << "'" << c.typed << "'";
    EXPECT_FALSE(*done);
  }
  type(names::kPasswordField, "h");
  // Replaces the typed "h". Trimmed, this is 8 characters and just long enough.
  field(names::kPasswordField)->setText(" abcdefgh ");
  field(names::kPasswordField)->entry().grab_focus();
  // The only field is also the last, so Enter submits.
  uitest::pressKey(*window, GDK_KEY_Return);
  waitClosed();
  EXPECT_EQ(**password, std::optional<std::string>("abcdefgh"));
}

TEST_F(VpnProfileSheetsTest, ChoicesCancelTapOutsideAndEscape) {
  // The confirmation has three outcomes: true for the action, false for Cancel, and an empty
  // optional when it is dismissed without an answer.
  auto confirm = open(showVpnProfileResetConfirmSheet(page(), "Tablet"));
  click(names::kAction);
  waitClosed();
  EXPECT_EQ(**confirm, std::optional<bool>(true));
  confirm = open(showVpnProfileResetConfirmSheet(page(), "Tablet"));
  click(names::kCancel);
  waitClosed();
  EXPECT_EQ(**confirm, std::optional<bool>(false));  // the confirmation's Cancel answers no
  confirm = open(showVpnProfileResetConfirmSheet(page(), "Tablet"));
  clickOutside();
  waitClosed();
  // An empty optional is not equal to one holding false, so this tells a dismissal from a "no".
  EXPECT_EQ(**confirm, std::optional<bool>());

  auto choice = open(showVpnProfileRevealBlockedSheet(page(), "Already revealed."));
  auto* subtitle = uitest::findNamed<Gtk::Label>(topContent(), VpnProfileSheetShell::kSubtitleName);
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->get_text(), "Already revealed.");
  click(names::kAction);
  waitClosed();
  EXPECT_EQ(**choice, VpnProfileRevealBlockedChoice::reset);
  choice = open(showVpnProfileRevealBlockedSheet(page(), "x"));
  click(names::kSecondAction);
  waitClosed();
  EXPECT_EQ(**choice, VpnProfileRevealBlockedChoice::setPassword);
  choice = open(showVpnProfileRevealBlockedSheet(page(), "x"));
  click(names::kCancel);
  waitClosed();
  // Unlike the confirmation, this sheet has no "no" among its choices: Cancel and Escape both end
  // without a value.
  EXPECT_EQ(**choice, std::nullopt);
  choice = open(showVpnProfileRevealBlockedSheet(page(), "x"));
  uitest::pressKey(*window, GDK_KEY_Escape);
  waitClosed();
  EXPECT_EQ(**choice, std::nullopt);

  // The barrier is black at 62 %.
  auto again = open(showVpnProfileResetConfirmSheet(page(), "T"));
  // This sheet is left open on purpose to inspect its modal; `TearDown` closes it and its task
  // finishes then.
  ASSERT_TRUE(overlay->topModal());
  EXPECT_EQ(overlay->topModal()->kind(), platform::ModalKind::kBottomSheet);
  EXPECT_EQ(kVpnProfileSheetBarrierOpacity, 0.62);
}

class CredentialsSheetTest : public VpnProfileSheetsTest {
 protected:
  static std::string clipboardText() {
    // Runs the main loop while it waits for the clipboard's owner to answer, so other events may
    // be handled during the call. Without any text the result is empty.
    Glib::ustring text = Gtk::Clipboard::get()->wait_for_text();
    return text.raw();
  }
  void openCredentials(const std::string& name, const std::string& password, const std::string& username) {
    // Repeats the steps of `open`, which needs a value type to store and so cannot take a sheet
    // that returns nothing. Mind the order: the password comes before the username.
    done = std::make_shared<bool>(false);
    platform::spawn(keepCredentialsClosed(showVpnProfileCredentialsRevealSheet(page(), name, password, username), done));
    settleOpen();
  }
  // A click that lets only real time pass: the virtual clock stays put.
  void clickHoldingTime(const std::string& name) {
    Gtk::Widget* w = part(name);
    ASSERT_NE(w, nullptr);
    int x = 0, y = 0;
    // Turns the widget's centre into window coordinates: a 100 by 40 button at (20, 300) is
    // clicked at (70, 320).
    w->translate_coordinates(*window, w->get_allocated_width() / 2, w->get_allocated_height() / 2, x, y);
    // Moves, presses and releases without waiting for the effect, so callers pump until they see
    // it.
    uitest::realPointerTo(*window, x, y, false);
    uitest::realButton(1, true, false);
    uitest::realButton(1, false, false);
  }
  std::string label(const std::string& name) {
    auto* l = uitest::findNamed<Gtk::Label>(topContent(), name);
    // Tells a label that is missing from one that is empty.
    return l ? l->get_text().raw() : "<none>";
  }
};

TEST_F(CredentialsSheetTest, CopyPutsBothLinesOnTheClipboardAndTakesThemOffAMinuteLater) {
  openCredentials("Tablet", "s3cret-pass", "tab-1");
  EXPECT_EQ(label(names::kProfileName), "Tablet");
  EXPECT_EQ(label(names::kUsernameValue), "tab-1");
  EXPECT_EQ(label(names::kPasswordValue), "s3cret-pass");

  // Held before the click, so the lifetime of the copied text starts at a known virtual moment.
  platform::VirtualClock& clock = holdTime();
  clickHoldingTime(names::kAction);
  ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return overlay->currentSnackBar() != nullptr; }, 30000));
  EXPECT_EQ(clipboardText(), "username: tab-1\npassword: s3cret-pass");
  EXPECT_EQ(labelsUnder(overlay->currentSnackBar()->widget()), "Copied VPN password");
  EXPECT_EQ(overlay->openModalCount(), 1u);  // the sheet stays open

  // One second short of the minute, the text must still be there; the next step brings the total
  // to 59 000 + 1 000 = 60 000 ms.
  clock.advance(platform::Millis(59'000));
  EXPECT_EQ(clipboardText(), "username: tab-1\npassword: s3cret-pass");
  clock.advance(platform::Millis(1'000));
  // Advancing the clock fires the timer, but the clearing may still need turns of the main loop,
  // so this pumps instead of reading once.
  EXPECT_TRUE(uitest::pumpRealTimeOnly([] { return clipboardText().empty(); }, 30000)) << clipboardText();

  click(names::kCancel);  // OK
  waitClosed();
}

TEST_F(CredentialsSheetTest, TextCopiedSinceStaysAndAnEmptyUsernameKeepsItsLine) {
  openCredentials("", "p4ssword", "");
  // An empty profile name leaves the label out altogether, whereas an empty username keeps its
  // line, with the space after the colon.
  EXPECT_EQ(part(names::kProfileName), nullptr);
  platform::VirtualClock& clock = holdTime();
  clickHoldingTime(names::kAction);
  ASSERT_TRUE(uitest::pumpRealTimeOnly([] { return clipboardText() == "username: \npassword: p4ssword"; }, 30000));
  // Takes the place of the copied credentials before their time is up; the timer must then leave
  // the newer text alone.
  Gtk::Clipboard::get()->set_text("something else");
  clock.advance(kSecretClipboardLifetime);
  // Two round trips through the X server: the check the timer started has answered by then.
  EXPECT_EQ(clipboardText(), "something else");
  EXPECT_EQ(clipboardText(), "something else");
}

TEST(VpnCredentialsClipboardText, BothLinesWithoutATrailingLineFeed) {
  // A pure function, tested without the fixture. The only line feed stands between the two lines.
  EXPECT_EQ(vpnCredentialsClipboardText("u", "p"), "username: u\npassword: p");
  EXPECT_EQ(vpnCredentialsClipboardText("", "p"), "username: \npassword: p");
}

}  // namespace
}  // namespace nelvo

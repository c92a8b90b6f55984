// Form fields under a real display: keys typed through the X server, text
// pasted through the real clipboard, the obscure toggle clicked.
#include "platform/ui/form_field.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::Color;
using platform::Form;
using platform::FormFieldDecoration;
using platform::FormFieldOutline;
using platform::FormTextField;
using platform::FormTextFieldFields;
namespace filters = platform::input_filters;

// Drives form text fields in a shown window and checks the text, outline, messages and extra
// widgets that result. A test builds managed fields, hands them to place(), then feeds them
// through type() and paste(), and reads back the field's own answers or the inner widgets found by
// name. Both input helpers go through focusKeepingSelection() first, because keys and pasted text
// land where the focus, caret and selection are. The window comes from the fixture and takes one
// place() call, so tests that loop over a table of cases renew the fixture for each row.
class FormFieldTest : public uitest::WindowFixture {
 protected:
  // Shows the fields one under the other at the top of the window.
  void place(std::initializer_list<Gtk::Widget*> widgets) {
    // A GTK window holds a single child, so the fields go into one column, and a second place() on
    // the same window would have nowhere to put its own.
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    for (auto* w : widgets) column->pack_start(*w, Gtk::PACK_SHRINK);
    window->add(*column);
    showWindow();
  }
  // Puts `text` on the system clipboard and pastes it into the field's entry
  // the way the context menu or Ctrl+V does.
  void paste(FormTextField& field, const std::string& text) {
    auto clipboard = Gtk::Clipboard::get();
    clipboard->set_text(text);
    settle();
    // Focus comes before the paste, since paste_clipboard() replaces the current selection or else
    // inserts at the caret.
    focusKeepingSelection(field);
    field.entry().paste_clipboard();
    // The paste arrives through the clipboard's own request. A request of our
    // own, made after it, is answered after it, so once ours is back the
    // paste has landed, even when a filter turned it into nothing.
    bool answered = false;
    clipboard->request_text([&answered](const Glib::ustring&) { answered = true; });
    uitest::pumpUntil([&] { return answered; }, 30000);
    // A fatal assertion in a helper returns from the helper only; the calling test carries on to
    // its own expectations.
    ASSERT_TRUE(answered) << "the clipboard never answered";
    settle();
  }
  void settle() { uitest::settle(); }
  // Gives the entry the focus without the select-all of a fresh focus: a
  // selection made before stays, else the caret goes to the end.
  void focusKeepingSelection(FormTextField& field) {
    auto& entry = field.entry();
    // Read before grab_focus(), which would make is_focus() true. The answer decides whether a
    // selection found below is the test's own or just the select-all of the new focus.
    const bool grabbed = !entry.is_focus();
    if (grabbed) entry.grab_focus();
    int start = 0, end = 0;
    // A selection survives only when the entry already had the focus. After a grab the bounds are
    // not even asked for: position -1 moves the caret behind the last character and drops the
    // select-all, so input appends instead of replacing.
    if (grabbed || !entry.get_selection_bounds(start, end)) entry.set_position(-1);
    settle();
  }
  // Key presses through the X server at the end of the field's text (ASCII).
  void type(FormTextField& field, const std::string& text) {
    focusKeepingSelection(field);
    // The keys are sent to the window, not to the field, so they reach whichever widget has the
    // focus.
    uitest::typeText(*window, text);
  }
};

// The four outlines differ in width. The two error outlines share a colour, so 1.75 against 2 is
// all that tells the unfocused one from the focused one.
FormFieldDecoration look() {
  FormFieldDecoration d;
  d.label = "Code";
  d.idleOutline = {Color{0xFF111111u}, 1};
  d.focusedOutline = {Color{0xFF222222u}, 1.5};
  d.errorOutline = {Color{0xFFE53935u}, 1.75};
  d.focusedErrorOutline = {Color{0xFFE53935u}, 2};
  return d;
}

// Typing and pasting are run on one field per row, so a rule applied to only one of the two ways
// in would show up in the final text.
TEST_F(FormFieldTest, FiltersAndTheMaximumApplyToTypedAndPastedTextAlike) {
  struct Case {
    const char* label;
    std::vector<platform::InputFilter> filters;
    int maxLength;
    const char* typed;
    const char* pasted;
    const char* expected;  // after typing, then pasting at the end
  };
  // A maxLength of 0 means no limit. In the "ößüé" row, "a" leaves room for 3 of 4, so three
  // two-byte letters get in and "é" is cut. In the last row "a2b3c4" is filtered to "234" and then
  // cut to the 2 places left, giving "123"; cutting first would have kept "a2" and ended at "12".
  const Case cases[] = {
      {"digits only", {filters::digitsOnly()}, 0, "1a2", "x3 4-5\n", "12345"},
      {"an allowed set with a non-ASCII character", {filters::allowOnly("0123456789.,")}, 0, "1,5e", "€2.50", "1,52.50"},
      {"denied characters", {filters::deny(" <>")}, 0, "a b", "<c d>", "abcd"},
      {"one line", {filters::singleLine()}, 0, "ab", "c\nd\te", "abcde"},
      {"maximum: typing stops at it", {}, 4, "abcdef", "", "abcd"},
      {"maximum: a paste is cut to the room left", {}, 5, "ab", "cdefgh", "abcde"},
      {"maximum counts characters, not bytes", {}, 4, "a", "ößüé", "aößü"},
      {"filter first, then the maximum", {filters::digitsOnly()}, 3, "1", "a2b3c4", "123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework has already run SetUp() for the test, so each row first takes that window down
    // and then makes a fresh one. The last row's window is left to the framework's closing
    // TearDown().
    TearDown();
    SetUp();
    auto* field = Gtk::manage(new FormTextField({.decoration = look(), .maxLength = c.maxLength, .filters = c.filters}));
    place({field});
    type(*field, c.typed);
    // The row with an empty paste tests typing alone.
    if (*c.pasted) paste(*field, c.pasted);
    EXPECT_EQ(field->text(), c.expected);
    // The caret follows what was inserted, so the next key lands at the end.
    EXPECT_EQ(field->entry().get_position(), field->length());
  }
}

// The selected characters count as free room, because the paste removes them. With all 6 of 6
// selected, the nine digits are cut to "123456" rather than refused.
TEST_F(FormFieldTest, APasteOverASelectionReplacesItWithinTheMaximum) {
  auto* field = Gtk::manage(new FormTextField({.decoration = look(), .maxLength = 6, .showCounter = true}));
  place({field});
  type(*field, "abcdef");
  EXPECT_EQ(field->counterText(), "6/6");
  field->entry().select_region(0, -1);
  paste(*field, "123456789");
  EXPECT_EQ(field->text(), "123456") << "the selection's room counts";
  // A paste in the middle keeps both sides and the maximum.
  field->entry().select_region(2, 4);
  // Replacing "34" leaves four characters and room for two, so "xyz" is cut to "xy" between "12"
  // and "56". The selection is still there because the entry kept the focus from the earlier
  // typing.
  paste(*field, "xyz");
  EXPECT_EQ(field->text(), "12xy56");
}

// The counter needs both showCounter and a maximum: one field has both, and each of the others
// lacks one of them.
TEST_F(FormFieldTest, TheCounterFollowsTheTextAndShowsOnlyWithAMaximum) {
  auto* counted = Gtk::manage(new FormTextField({.decoration = look(), .maxLength = 10, .showCounter = true}));
  auto* unlimited = Gtk::manage(new FormTextField({.decoration = look(), .showCounter = true}));
  auto* silent = Gtk::manage(new FormTextField({.decoration = look(), .maxLength = 10}));
  place({counted, unlimited, silent});
  auto* counter = uitest::findNamed<Gtk::Label>(counted, FormTextField::kCounterName);
  ASSERT_TRUE(counter);
  EXPECT_TRUE(counter->get_mapped());
  EXPECT_EQ(counter->get_text(), "0/10");
  type(*counted, "hello");
  // Pasted because type() takes ASCII only. The letter is two bytes but raises the count by one,
  // from 5 to 6.
  paste(*counted, "ä");
  EXPECT_EQ(counter->get_text(), "6/10");
  for (auto* field : {unlimited, silent}) {
    type(*field, "abc");
    // The counter label exists in these fields too and is merely unmapped, which is why the search
    // result is used without a null check.
    EXPECT_FALSE(uitest::findNamed(field, FormTextField::kCounterName)->get_mapped());
  }
}

// Filters act on what the user inserts, not on the whole value. After setText("b2"), typing "x3"
// loses the "x" and adds the "3", while the "b" that digitsOnly() would refuse stays.
TEST_F(FormFieldTest, TheProgramsOwnTextIsNotFiltered) {
  auto* field = Gtk::manage(new FormTextField({.decoration = look(), .text = "a-1", .filters = {filters::digitsOnly()}}));
  place({field});
  EXPECT_EQ(field->text(), "a-1");
  field->setText("b2");
  EXPECT_EQ(field->text(), "b2");
  type(*field, "x3");
  EXPECT_EQ(field->text(), "b23");
}

TEST_F(FormFieldTest, MessagesAppearUnderTheirFieldsOnlyOnSubmit) {
  // Builds a validator that returns its message for empty text and nullopt, meaning valid, for
  // anything else.
  auto required = [](const char* message) {
    return [message](const std::string& t) -> std::optional<std::string> {
      if (t.empty()) return std::string(message);
      return std::nullopt;
    };
  };
  auto* name = Gtk::manage(new FormTextField({.decoration = look(), .validator = required("Enter your name")}));
  auto* mail = Gtk::manage(new FormTextField({.decoration = look(), .validator = required("Enter your email")}));
  auto* free = Gtk::manage(new FormTextField({.decoration = look()}));
  place({name, mail, free});
  Form form;
  for (auto* f : {name, mail, free}) form.add(*f);

  // Typing into one and leaving others empty shows nothing yet.
  type(*name, "A");
  // The field is now edited and empty, so it would fail its validator; no line may show, as
  // validate() has not run.
  name->entry().delete_text(0, -1);
  settle();
  for (auto* f : {name, mail, free}) EXPECT_FALSE(f->showsErrorLine());

  // Both failing fields must show their message after this one call, so validation may not stop at
  // the first failure. The field without a validator counts as valid.
  EXPECT_FALSE(form.validate());
  settle();
  for (auto [field, message] : {std::pair{name, "Enter your name"}, {mail, "Enter your email"}}) {
    SCOPED_TRACE(message);
    auto* line = uitest::findNamed<Gtk::Label>(field, FormTextField::kErrorName);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->get_mapped());
    EXPECT_EQ(line->get_text(), message);
    EXPECT_TRUE(field->hasErrorLook());
    // Under its own frame.
    int lineY = 0, frameY = 0, x = 0;
    // Line and frame each have their own coordinates, so both origins are translated to the
    // window's before they are compared. Only the vertical values matter; x is a throwaway.
    line->translate_coordinates(*window, 0, 0, x, lineY);
    auto* frame = uitest::findNamed(field, FormTextField::kFrameName);
    frame->translate_coordinates(*window, 0, 0, x, frameY);
    EXPECT_GE(lineY, frameY + frame->get_allocated_height());
  }
  EXPECT_FALSE(free->showsErrorLine());

  // An edit takes the message of the edited field away (it was about the
  // old text) without validating anything: the other field keeps its own,
  // and an edit that leaves the field wrong shows nothing until the next submit.
  type(*name, "Ann");
  EXPECT_FALSE(name->showsErrorLine());
  EXPECT_FALSE(name->hasErrorLook());
  EXPECT_TRUE(mail->showsErrorLine());
  // Adding and deleting a letter leaves the field as empty as before, yet the message must go and
  // stay away until the next validate().
  type(*mail, "x");
  mail->entry().delete_text(0, -1);
  settle();
  EXPECT_FALSE(mail->showsErrorLine());
  EXPECT_FALSE(form.validate());
  EXPECT_FALSE(name->showsErrorLine());
  EXPECT_TRUE(mail->showsErrorLine());
  type(*mail, "a@b.c");
  EXPECT_FALSE(mail->showsErrorLine());
  EXPECT_TRUE(form.validate());
}

// The remaining field's validator fails on any text, so a false result together with its error
// line shows that the form still visited it after the other field was gone.
TEST_F(FormFieldTest, AFieldRemovedBeforeSubmitIsSkipped) {
  auto* kept = Gtk::manage(new FormTextField({.decoration = look(), .validator = [](const std::string&) {
                                                return std::optional<std::string>("no");
                                              }}));
  auto* gone = Gtk::manage(new FormTextField({.decoration = look()}));
  place({kept, gone});
  Form form;
  form.add(*kept);
  form.add(*gone);
  // Deleted after it was added to the form and without telling the form, which must notice by
  // itself and not touch the dead field.
  delete gone;
  EXPECT_FALSE(form.validate());
  EXPECT_TRUE(kept->showsErrorLine());
}

// The error look and the error line are separate: non-empty errorText gives both, showErrorBorder
// alone gives the outline without a line, and focus then picks between the plain and the focused
// variant.
TEST_F(FormFieldTest, TheOutlineFollowsFocusAndTheErrorLook) {
  struct Case {
    const char* label;
    std::optional<std::string> errorText;
    bool showErrorBorder;
    bool focused;
    FormFieldOutline expected;
    bool line;
  };
  const auto d = look();
  const Case cases[] = {
      {"idle", std::nullopt, false, false, d.idleOutline, false},
      {"focused", std::nullopt, false, true, d.focusedOutline, false},
      {"error text", "Wrong", false, false, d.errorOutline, true},
      {"error text, focused", "Wrong", false, true, d.focusedErrorOutline, true},
      {"error border without text", std::nullopt, true, false, d.errorOutline, false},
      {"error border without text, focused", std::nullopt, true, true, d.focusedErrorOutline, false},
      {"empty error text is no error", std::string(), false, false, d.idleOutline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    auto deco = look();
    deco.errorText = c.errorText;
    deco.showErrorBorder = c.showErrorBorder;
    auto* field = Gtk::manage(new FormTextField({.decoration = deco}));
    // A second entry gives the unfocused rows a place for the focus, so the tested field surely
    // does not hold it.
    auto* other = Gtk::manage(new Gtk::Entry());
    place({field, other});
    if (c.focused) field->entry().grab_focus();
    else other->grab_focus();
    settle();
    EXPECT_EQ(field->outline(), c.expected);
    EXPECT_EQ(field->showsErrorLine(), c.line);
    EXPECT_EQ(uitest::findNamed(field, FormTextField::kErrorName)->get_mapped(), c.line);
  }
}

TEST_F(FormFieldTest, TheIconIsDrawnInTheColourOfTheLook) {
  // Records each colour the icon builder is called with; the last entry belongs to the icon built
  // most recently.
  std::vector<Color> asked;
  auto deco = look();
  deco.iconColor = Color{0xFF445566u};
  deco.errorColor = Color{0xFFE53935u};
  deco.icon = [&asked](Color c) {
    asked.push_back(c);
    return Gtk::manage(new Gtk::Label("@"));
  };
  auto* field = Gtk::manage(new FormTextField({.decoration = deco}));
  place({field});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), deco.iconColor);
  deco.showErrorBorder = true;
  // Nothing settles between this call and the check, so setDecoration() has to rebuild the icon
  // before it returns. The error border alone, with no text, is enough to switch the colour.
  field->setDecoration(deco);
  EXPECT_EQ(asked.back(), deco.errorColor);
  EXPECT_TRUE(uitest::findNamed(field, FormTextField::kIconName)->get_mapped());
}

TEST_F(FormFieldTest, TheObscureToggleShowsAndHidesTheTextOnAClick) {
  // Records the state passed to each icon build: true while the text is hidden, when the icon
  // offers "show".
  std::vector<bool> drawnFor;
  auto* field = Gtk::manage(new FormTextField({.decoration = look(),
                                               .obscure = true,
                                               .obscureToggle = true,
                                               .obscureIcon = [&drawnFor](bool obscured, Color) {
                                                 drawnFor.push_back(obscured);
                                                 return Gtk::manage(new Gtk::Label(obscured ? "show" : "hide"));
                                               }}));
  auto* plain = Gtk::manage(new FormTextField({.decoration = look()}));
  place({field, plain});
  // Without obscureToggle the widget is not created at all, unlike the counter, which exists
  // unmapped.
  EXPECT_EQ(uitest::findNamed(plain, FormTextField::kObscureToggleName), nullptr);
  type(*field, "secret");
  EXPECT_FALSE(field->entry().get_visibility());
  auto* toggle = uitest::findNamed(field, FormTextField::kObscureToggleName);
  ASSERT_TRUE(toggle && toggle->get_mapped());
  uitest::clickThroughServer(*toggle, *window);
  EXPECT_FALSE(field->obscured());
  EXPECT_TRUE(field->entry().get_visibility());
  EXPECT_EQ(drawnFor.back(), false);
  // The same pointer is clicked again, so the toggle widget itself has to survive the redraw of
  // its icon.
  uitest::clickThroughServer(*toggle, *window);
  EXPECT_TRUE(field->obscured());
  EXPECT_FALSE(field->entry().get_visibility());
  EXPECT_EQ(drawnFor.back(), true);
  EXPECT_EQ(field->text(), "secret");
}

// The expected edge depends on the form's direction alone; neither the script of the value nor
// obscuring it may move the text to the other side.
TEST_F(FormFieldTest, TheValueStartsOnTheSideTheFormStartsOn) {
  struct Case {
    Gtk::TextDirection direction;
    const char* text;
    bool obscure;
    bool atLeftEdge;
  };
  const std::vector<Case> cases{
      // A Latin value in a right-to-left form sits at the right, under its label.
      {Gtk::TEXT_DIR_RTL, "ada@example.test", false, false},
      {Gtk::TEXT_DIR_RTL, "مرحبا", false, false},
      {Gtk::TEXT_DIR_RTL, "secret", true, false},
      {Gtk::TEXT_DIR_RTL, "12345", false, false},
      // An Arabic value in a left-to-right form sits at the left.
      {Gtk::TEXT_DIR_LTR, "مرحبا", false, true},
      {Gtk::TEXT_DIR_LTR, "ada@example.test", false, true},
      {Gtk::TEXT_DIR_LTR, "secret", true, true},
  };
  // The program's language sets the direction of every widget.
  struct DefaultDirection {
    // The default direction is global to the process. Restoring it in a destructor also covers an
    // early return from a failed ASSERT, so later tests don't inherit right-to-left.
    ~DefaultDirection() { Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR); }
  } restore;
  // Kept in the order of the cases, so fields[i] belongs to cases[i] in the loops below.
  std::vector<FormTextField*> fields;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  for (const auto& c : cases) {
    auto* field = Gtk::manage(new FormTextField({.decoration = look(), .obscure = c.obscure}));
    field->setText(c.text);
    column->pack_start(*field, Gtk::PACK_SHRINK);
    fields.push_back(field);
  }
  window->add(*column);
  showWindow();
  for (auto direction : {Gtk::TEXT_DIR_RTL, Gtk::TEXT_DIR_LTR}) {
    // The fields already exist and are shown, so this also checks that they follow a change of
    // direction; each pass looks only at the rows meant for its direction.
    Gtk::Widget::set_default_direction(direction);
    settle();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].direction != direction) continue;
      SCOPED_TRACE(std::string(cases[i].text) + (direction == Gtk::TEXT_DIR_RTL ? " in RTL" : " in LTR"));
      auto& entry = fields[i]->entry();
      GdkRectangle area{};
      gtk_entry_get_text_area(entry.gobj(), &area);
      int x = 0, y = 0, w = 0, h = 0;
      entry.get_layout_offsets(x, y);
      entry.get_layout()->get_pixel_size(w, h);
      // Text that fills the area touches both edges and would pass either check, so at least 40 px
      // must be free.
      ASSERT_GT(area.width, w + 40) << "room to tell the sides apart";
      if (cases[i].atLeftEdge) {
        // Both checks allow 4 px of slack. With an area starting at 10 and 300 wide and text 100
        // wide, left means x is at most 14 and right means x + 100 is at least 306.
        EXPECT_LE(x, area.x + 4);
      } else {
        EXPECT_GE(x + w, area.x + area.width - 4);
      }
    }
  }
}

TEST_F(FormFieldTest, TheSuffixIsShownAndReplacedWithTheDecoration) {
  auto deco = look();
  auto* first = Gtk::manage(new Gtk::Label("first"));
  deco.suffix = first;
  auto* field = Gtk::manage(new FormTextField({.decoration = deco}));
  place({field});
  EXPECT_TRUE(first->get_mapped());
  // Taken while the label is alive, because the pointer must not be used once the suffix is
  // replaced; the token expires when the widget is destroyed.
  auto token = platform::aliveTokenOf(*first);
  auto* second = Gtk::manage(new Gtk::Label("second"));
  deco.suffix = second;
  field->setDecoration(deco);
  settle();
  EXPECT_TRUE(token.expired()) << "the old suffix is released";
  EXPECT_TRUE(second->get_mapped());
  deco.suffix = nullptr;
  field->setDecoration(deco);
  settle();
  // With a null suffix the named holder remains in the field but is unmapped.
  EXPECT_FALSE(uitest::findNamed(field, FormTextField::kSuffixName)->get_mapped());
}

TEST_F(FormFieldTest, EnterSubmitsAndEveryEditIsReported) {
  int submitted = 0;
  std::vector<std::string> changes;
  auto* field = Gtk::manage(new FormTextField({.decoration = look(),
                                               .onSubmitted = [&submitted] { ++submitted; },
                                               .onChanged = [&changes](const std::string& t) { changes.push_back(t); }}));
  place({field});
  type(*field, "ab");
  ASSERT_FALSE(changes.empty());
  // Only the last report is compared, so the test does not depend on how many reports the typing
  // produces.
  EXPECT_EQ(changes.back(), "ab");
  // Sent to the window without focusing again; it reaches the field because type() left the focus
  // there.
  uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(submitted, 1);
}

// The read-only field starts with text, so the check would catch lost characters as well as added
// ones.
TEST_F(FormFieldTest, ADisabledFieldTakesNoKeys) {
  auto* field = Gtk::manage(new FormTextField({.decoration = look()}));
  auto* readOnly = Gtk::manage(new FormTextField({.decoration = look(), .text = "fixed"}));
  place({field, readOnly});
  field->setEnabled(false);
  readOnly->setReadOnly(true);
  type(*field, "abc");
  type(*readOnly, "abc");
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(readOnly->text(), "fixed");
}

}  // namespace
}  // namespace nelvo

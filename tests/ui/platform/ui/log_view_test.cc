// The log view: the text it keeps (line breaks, invalid bytes, the byte
// limit dropping whole lines from the top), its lines and wrapped rows, the
// end in sight, selection by the real mouse and keys, copy to the real
// clipboard, and text that stays left to right on a right-to-left page.
#include "platform/ui/log_view.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::LogView;

std::size_t logViewLinesIn(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

TEST(LogViewTextTest, LinesFollowALineBreakAndTheLimitDropsWholeLinesFromTheTop) {
  uitest::ensureGtk();
  struct Case {
    const char* what;
    std::string start;
    std::vector<std::string> lines;
    std::size_t limit;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"first line", "", {"first"}, 1024, "first"},
      {"after an open line", "a\nb", {"c"}, 1024, "a\nb\nc"},
      {"after a line break", "a\nb\n", {"c", "d"}, 1024, "a\nb\nc\nd"},
      {"invalid bytes replaced", "x", {"bad \xff byte"}, 1024, "x\nbad \xEF\xBF\xBD byte"},
      {"content over the limit", "l1\nl2\nl3\nl4\n", {}, 7, "l3\nl4\n"},
      {"live lines push old ones out", "l1\nl2", {"l3", "l4"}, 6, "l3\nl4"},
      {"a single line longer than the limit keeps its end", "", {"0123456789"}, 4, "6789"},
      {"a cut never splits a character", "", {"\xC3\xA9\xC3\xA9\xC3\xA9"}, 3, "\xC3\xA9"},
      {"non-ASCII lines drop whole", "\xC3\xA9\xC3\xA9\n\xC3\xA8", {"zz"}, 6, "\xC3\xA8\nzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* view = new LogView(c.limit);
    view->setText(c.start);
    for (const auto& line : c.lines) view->appendLine(line);
    // A short text is in the view's lines at once.
    EXPECT_TRUE(view->caughtUp());
    EXPECT_EQ(view->text(), c.shown);
    EXPECT_LE(view->size(), c.limit);
    EXPECT_EQ(view->lineCount(), logViewLinesIn(c.shown));
    delete view;
  }
}

TEST(LogViewTextTest, ALongRunOfLiveLinesStaysBoundedAndItsLinesInStep) {
  uitest::ensureGtk();
  auto* view = new LogView(64 * 1024);
  view->setText(std::string(60 * 1024, 'x') + "\n");
  for (int i = 0; i < 20000; ++i) view->appendLine("line " + std::to_string(i) + " \xE2\x9C\x93");
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  EXPECT_LE(view->size(), 64u * 1024);
  EXPECT_TRUE(view->text().ends_with("\nline 19999 \xE2\x9C\x93"));
  EXPECT_EQ(view->text().substr(0, 5), "line ");
  EXPECT_EQ(view->lineCount(), logViewLinesIn(view->text()));
  delete view;
}

TEST(LogViewTextTest, CharacterCells) {
  EXPECT_EQ(LogView::cellsOf('a'), 1);
  EXPECT_EQ(LogView::cellsOf(0x00E9), 1);    // é
  EXPECT_EQ(LogView::cellsOf(0x0301), 0);    // combining acute
  EXPECT_EQ(LogView::cellsOf(0xFE0F), 0);    // emoji presentation selector
  EXPECT_EQ(LogView::cellsOf(0x1F310), 2);   // globe
  EXPECT_EQ(LogView::cellsOf(0x4E2D), 2);    // a Han character
  EXPECT_EQ(LogView::cellsOf(0x0627), 1);    // Arabic alef
}

class LogViewWindowTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    view = Gtk::manage(new LogView());
    auto css = Gtk::CssProvider::create();
    css->load_from_data("* { font-family: monospace; font-size: 12px; color: #000000; background-color: #ffffff; }");
    view->area().get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window->add(*view);
    showWindow();
  }
  // Window coordinates of a point of the view's drawing area.
  std::pair<int, int> at(double x, double y) {
    int wx = 0, wy = 0;
    view->area().translate_coordinates(*window, static_cast<int>(x), static_cast<int>(y), wx, wy);
    return {wx, wy};
  }
  double rowMiddle(int row) const { return LogView::kPadding + (row + 0.5) * view->rowHeight(); }
  void drag(double x1, double y1, double x2, double y2) {
    const auto [ax, ay] = at(x1, y1);
    const auto [bx, by] = at(x2, y2);
    uitest::realDrag(*window, ax, ay, bx - ax, by - ay);
    uitest::settle();
  }

  LogView* view = nullptr;
};

TEST_F(LogViewWindowTest, LongLinesWrapIntoRowsAndTheEndComesIntoSight) {
  const int columns = view->columns();
  ASSERT_GT(columns, 10);
  std::string text = "short\n" + std::string(columns * 2 + 3, 'w') + "\n";
  // Wide characters take two cells each: a row holds half as many.
  for (int i = 0; i < columns; ++i) text += "\xE4\xB8\xAD";
  text += "\n";
  for (int i = 0; i < 200; ++i) text += "filler " + std::to_string(i) + "\n";
  view->setText(text);
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  EXPECT_EQ(view->lineCount(), 203u);
  EXPECT_EQ(view->rowCount(), 1u + 3u + 2u + 200u);
  EXPECT_FALSE(view->endInSight());
  view->scrollToEnd();
  EXPECT_TRUE(uitest::pumpUntil([&] { return view->endInSight(); }));
  // Following the end, new lines keep it in sight; scrolling up ends that.
  view->appendLine("the newest line");
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  EXPECT_TRUE(view->endInSight());
  const auto [wx, wy] = at(50, 50);
  uitest::realWheel(*window, wx, wy, 3);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !view->endInSight(); }));
  view->appendLine("one more");
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  uitest::settle();
  EXPECT_FALSE(view->endInSight());
  // The row under a point starts where the text says: the long line's second row.
  view->vadjustment().set_value(0);
  uitest::settle();
  EXPECT_EQ(view->offsetAt(LogView::kPadding + 0.5, rowMiddle(2)), std::string("short\n").size() + columns);
}

TEST_F(LogViewWindowTest, TheMouseSelectsAndTheKeysCopyOrSelectAll) {
  view->setText("alpha line\nbravo line\ncharlie line\ndelta\n");
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  uitest::settle();
  const double right = view->area().get_allocated_width() - 4;
  // From the start of the first row past the end of the second.
  drag(LogView::kPadding + 0.5, rowMiddle(0), right, rowMiddle(1));
  EXPECT_EQ(view->selectedText(), "alpha line\nbravo line");
  // Shift and a click extend the selection to the end of the third line.
  {
    const auto [x, y] = at(right, rowMiddle(2));
    uitest::realPointerTo(*window, x, y);
    GdkWindow* top = window->get_window()->gobj();
    gdk_test_simulate_button(top, x, y, 1, GDK_SHIFT_MASK, GDK_BUTTON_PRESS);
    gdk_test_simulate_button(top, x, y, 1, GDK_SHIFT_MASK, GDK_BUTTON_RELEASE);
    uitest::settle();
  }
  EXPECT_EQ(view->selectedText(), "alpha line\nbravo line\ncharlie line");
  Gtk::Clipboard::get()->set_text("something else");
  uitest::pressKey(*window, GDK_KEY_c, GDK_CONTROL_MASK);
  EXPECT_TRUE(uitest::pumpUntil([&] { return Gtk::Clipboard::get()->wait_for_text() == "alpha line\nbravo line\ncharlie line"; }));
  uitest::pressKey(*window, GDK_KEY_a, GDK_CONTROL_MASK);
  EXPECT_EQ(view->selectedText(), view->text());
  // New text starts without a selection.
  view->setText("");
  EXPECT_FALSE(view->hasSelection());
}

TEST_F(LogViewWindowTest, ARightToLeftPageStillShowsTheLogLeftToRight) {
  window->set_direction(Gtk::TEXT_DIR_RTL);
  view->setText("\xD8\xB3\xD8\xAC\xD9\x84 VPN\nnext\n");  // "سجل VPN"
  ASSERT_TRUE(uitest::pumpUntil([&] { return view->caughtUp(); }));
  uitest::settle();
  EXPECT_EQ(view->get_direction(), Gtk::TEXT_DIR_LTR);
  EXPECT_EQ(view->area().get_direction(), Gtk::TEXT_DIR_LTR);
  // The scrollbar stays on the right of the text.
  auto* bar = uitest::findNamed(view, LogView::kScrollbarName);
  ASSERT_NE(bar, nullptr);
  int barX = 0, barY = 0;
  bar->translate_coordinates(view->area(), 0, 0, barX, barY);
  EXPECT_GE(barX, view->area().get_allocated_width() - 1);
  // The line reads from the left edge, also when it starts with Arabic: the
  // Arabic word is on the left (read right to left, it would sit on the right
  // with "VPN" at the left edge).
  EXPECT_LE(view->offsetAt(LogView::kPadding + 0.5, rowMiddle(0)), 6u);
}

}  // namespace
}  // namespace nelvo

// The bounded text of a log tab and the slices its view takes, and the name
// the save dialog suggests.
#include "ui/screens/logs/shown_log_text.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "ui/screens/logs_screen.h"

namespace nelvo {
namespace {

// Replays what the view does with the text: drop from the start, append slices.
struct ViewReplica {
  // The text the view would show at this point, in UTF-8.
  std::string held;
  // Takes the drops first and then appends slices until an empty one says that nothing is left.
  // The small default slice forces several rounds even for short texts.
  void catchUp(ShownLogText& shown, std::size_t slice = 7) {
    dropChars(shown.takeDroppedChars());
    for (auto piece = shown.takeSlice(slice); !piece.empty(); piece = shown.takeSlice(slice)) {
      // Each slice is checked alone, since a character split over two slices would look right
      // again once both are appended.
      EXPECT_TRUE(g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) << piece;
      held.append(piece);
    }
  }
  // The count is in characters and has to be turned into bytes: dropping 2 characters of two bytes
  // each erases 4 bytes. It must not exceed what is held, because the GLib call does not look for
  // the end of the text. The text may therefore count only characters the view has already taken.
  void dropChars(std::size_t chars) {
    const char* end = g_utf8_offset_to_pointer(held.c_str(), static_cast<glong>(chars));
    held.erase(0, static_cast<std::size_t>(end - held.c_str()));
  }
};

// A break is put before a live line only where one is needed: not at the start of an empty text,
// and not after a text that already ends in one. A byte that is not valid UTF-8 is shown as the
// replacement character.
TEST(ShownLogTextTest, LiveLinesFollowALineBreakAndTheViewEndsUpWithTheSameText) {
  struct Case {
    std::string start;
    std::vector<std::string> lines;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", {"first"}, "first"},
      {"a\nb", {"c"}, "a\nb\nc"},
      {"a\nb\n", {"c", "d"}, "a\nb\nc\nd"},
      {"x", {"bad \xff byte"}, "x\nbad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    ShownLogText shown(1024);
    ViewReplica view;
    shown.reset(c.start);
    view.catchUp(shown);
    for (const auto& line : c.lines) shown.appendLine(line);
    view.catchUp(shown);
    EXPECT_EQ(shown.text(), c.shown);
    EXPECT_EQ(view.held, c.shown);
    EXPECT_TRUE(shown.caughtUp());
  }
}

TEST(ShownLogTextTest, SlicesEndAfterALineBreakOrAtACharacterNeverInside) {
  ShownLogText shown(1024);
  shown.reset("ab\ncdefgh\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  std::vector<std::string> slices;
  for (auto piece = shown.takeSlice(5); !piece.empty(); piece = shown.takeSlice(5)) slices.emplace_back(piece);
  // With 5 bytes per slice, "ab" ends early at its break, while "cdefg" fills the slice without
  // finding one. The last letters take 2 bytes each, so two of them make 4 bytes and a third would
  // be cut in half.
  EXPECT_EQ(slices, (std::vector<std::string>{"ab\n", "cdefg", "h\n", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"}));
  // A character longer than the slice goes whole.
  shown.reset("\xF0\x9F\x94\x8D!");
  // The character has 4 bytes and the slice only 2. An empty piece here would tell the view that
  // it is done, and the rest would never be taken.
  EXPECT_EQ(shown.takeSlice(2), "\xF0\x9F\x94\x8D");
  EXPECT_EQ(shown.takeSlice(2), "!");
  EXPECT_TRUE(shown.takeSlice(2).empty());
}

// In the first row 12 bytes meet a limit of 7. The last 7 bytes would begin with the break that
// ends "l2", so the cut moves on to the next line start and 6 bytes remain. Only a single line
// that is too long is cut inside, and then at a character.
TEST(ShownLogTextTest, KeepsTheLastLimitBytesDroppingWholeLinesFromTheTop) {
  struct Case {
    const char* what;
    std::string start;
    std::vector<std::string> lines;
    std::size_t limit;
    // When true, the view takes the text after every step, so lines it already holds are dropped
    // later. When false, old lines vanish before the view has seen them and must not be reported
    // as dropped.
    bool viewCaughtUpFirst;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"content over the limit", "l1\nl2\nl3\nl4\n", {}, 7, true, "l3\nl4\n"},
      {"live lines push old ones out", "l1\nl2", {"l3", "l4"}, 6, true, "l3\nl4"},
      {"dropped before the view took them", "l1\nl2", {"l3", "l4"}, 6, false, "l3\nl4"},
      {"a single line longer than the limit keeps its end", "", {"0123456789"}, 4, true, "6789"},
      {"a cut never splits a character", "", {"\xC3\xA9\xC3\xA9\xC3\xA9"}, 3, true, "\xC3\xA9"},
      {"non-ASCII lines drop by characters", "\xC3\xA9\xC3\xA9\n\xC3\xA8", {"zz"}, 6, true, "\xC3\xA8\nzz"},
  };
  for (const auto& c : cases) {
    ShownLogText shown(c.limit);
    ViewReplica view;
    shown.reset(c.start);
    if (c.viewCaughtUpFirst) view.catchUp(shown, 2);
    for (const auto& line : c.lines) {
      shown.appendLine(line);
      if (c.viewCaughtUpFirst) view.catchUp(shown, 2);
    }
    view.catchUp(shown, 2);
    EXPECT_EQ(shown.text(), c.shown) << c.what;
    EXPECT_EQ(view.held, c.shown) << c.what;
    EXPECT_LE(shown.size(), c.limit) << c.what;
  }
}

TEST(ShownLogTextTest, ALongRunOfLiveLinesStaysBoundedAndTheViewStaysInStep) {
  ShownLogText shown(64 * 1024);
  ViewReplica view;
  // One line of 60 KB nearly fills the limit, so the live lines soon push it out as a whole.
  shown.reset(std::string(60 * 1024, 'x') + "\n");
  view.catchUp(shown, 4096);
  for (int i = 0; i < 20000; ++i) {
    shown.appendLine("line " + std::to_string(i) + " \xE2\x9C\x93");
    // The view comes by only at every 37th line, so new lines and drops pile up between two
    // visits.
    if (i % 37 == 0) view.catchUp(shown, 1000);
  }
  view.catchUp(shown, 1000);
  EXPECT_LE(shown.size(), 64u * 1024);
  EXPECT_EQ(view.held, shown.text());
  EXPECT_TRUE(shown.text().ends_with("\nline 19999 \xE2\x9C\x93"));
  // The text begins at the start of a live line, which shows that the long first line is gone and
  // that no line was cut.
  EXPECT_EQ(shown.text().substr(0, 5), "line ");
}

// The time in the name is that of the given zone. The Berlin row is 3600 s earlier than the UTC
// row and the New York row 18000 s later, so all of them read 14:05:09.
TEST(LogsScreenNameTest, SuggestedNamesAreTheTabNameInLowerCaseAndTheLocalTime) {
  struct Case {
    std::string tab;
    std::int64_t wallMs;
    std::string zone;
    std::string name;
  };
  // 2 March 2025, 14:05:09 on the wall clock of each zone.
  const std::vector<Case> cases = {
      {"App", 1740924309000, "UTC", "app-log-20250302_140509.txt"},
      {"OpenVPN", 1740924309000, "UTC", "openvpn-log-20250302_140509.txt"},
      {"App", 1740920709000, "Europe/Berlin", "app-log-20250302_140509.txt"},
      {"OpenVPN", 1740942309000, "America/New_York", "openvpn-log-20250302_140509.txt"},
      {"Open VPN Tab", 1740924309999, "UTC", "open-vpn-tab-log-20250302_140509.txt"},
      {"\xC3\x84pp", 1740924309000, "UTC", "\xC3\xA4pp-log-20250302_140509.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogsScreen::suggestedFileName(c.tab, c.wallMs, c.zone), c.name) << c.tab << " " << c.zone;
}

}  // namespace
}  // namespace nelvo

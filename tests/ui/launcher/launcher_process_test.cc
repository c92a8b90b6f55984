// The real launcher program under a private X display and session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

std::string launcherPath() { return programPath(); }

// Waits for exactly the program's window to be on screen.
std::optional<TopLevel> waitForWindow(int limitMs = 30000) {
  // The answer leaves the lambda through this variable, so waitFor's own result is not needed:
  // after a time-out it is still empty, and the callers assert on that.
  std::optional<TopLevel> found;
  waitFor(
      [&] {
        auto windows = viewableWindowsTitled("NelvoVPN");
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      limitMs);
  return found;
}

// This also holds when no window was ever shown, so callers must have seen the window first.
bool waitForHidden(int limitMs = 15000) {
  return waitFor([] { return viewableWindowsTitled("NelvoVPN").empty(); }, limitMs);
}

// A copy of the launcher whose lib/libnelvoapp.so is the probe library.
class ProbeBundle {
 public:
  ProbeBundle() {
    // The directory has to exist first, since neither the copy nor the link creates missing
    // parents. A failure in these calls throws and so fails the test.
    fs::create_directories(dir_.path() + "/lib");
    fs::copy_file(launcherPath(), program());
    fs::create_symlink(programsDirectory() + "/libnelvo_probe_app.so", dir_.path() + "/lib/libnelvoapp.so");
  }
  std::string program() const { return dir_.path() + "/nelvovpn"; }
  std::string report() const { return dir_.path() + "/report.txt"; }

 private:
  // Removes the program and the report on destruction. A bundle must therefore be declared before
  // the ChildProcess that runs from it, so that it is destroyed after it.
  TempDir dir_;
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The expected text is the arguments joined with commas.
struct ArgsCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgsCase.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class LauncherArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(LauncherArgumentsTest, EntryPointGetsTheArgumentsAfterTheProgramName) {
  ProbeBundle bundle;
  std::vector<std::string> argv{bundle.program()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  ChildProcess launcher(argv, {{"NELVO_PROBE_OUT", bundle.report()}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(bundle.report()); }, 30000)) << launcher.output();
  std::string report = readFile(bundle.report());
  // The count leaves out the program name: {"--flag", "x y"} must give argc=2 and args=--flag,x y,
  // so the blank does not split an argument. The newline in the search text keeps argc=2 from
  // matching argc=20.
  EXPECT_NE(report.find("argc=" + std::to_string(GetParam().args.size()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("args=" + GetParam().expected + "\n"), std::string::npos) << report;
  // All seven plugins are in place before the library runs, in their fixed order.
  const std::string order =
      "FileSelectorPlugin,SecureStoragePlugin,GtkIntegrationPlugin,ScreenRetrieverPlugin,SystemTrayPlugin,"
      "UrlLauncherPlugin,WindowManagerPlugin";
  // The closing newline makes the list complete: a further plugin at its end would fail the check.
  EXPECT_NE(report.find("registrars=" + order + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("plugins=" + order + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("root_in_view=1"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Args, LauncherArgumentsTest,
                         ::testing::Values(ArgsCase{"TwoArguments", {"a", "b"}, "a,b"},
                                           ArgsCase{"NoArguments", {}, ""},
                                           ArgsCase{"FlagAndBlank", {"--flag", "x y"}, "--flag,x y"}),
                         [](const auto& info) { return info.param.name; });

TEST(LauncherWindowTest, OneUndecoratedFixedWindowTitledNelvoVpn) {
  ChildProcess app({launcherPath(), "a", "b"});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  // Give a late second window the chance to show up.
  waitFor([] { return false; }, 500);
  // Counted with unmapped ones: no other window of the program carries the title.
  auto windows = windowsTitled("NelvoVPN");
  // An assertion that stops the test, because the checks below index the first element.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].viewable);
  EXPECT_EQ(windows[0].width, 420);
  EXPECT_EQ(windows[0].height, 842);
  EXPECT_TRUE(windows[0].undecorated);
  EXPECT_TRUE(windows[0].fixedSize);
  EXPECT_TRUE(app.running());
}

TEST(LauncherWindowTest, FirstFrameIsCentredWithRoundedCornersAndTheIcon) {
  ChildProcess app({launcherPath()});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  // The first frame the application draws: before it the window holds the
  // server's black; the splash cover is the brand blue.
  std::optional<WindowFrame> frame;
  ASSERT_TRUE(waitFor(
      [&] {
        // Every attempt replaces the frame, so the checks further down look at the very capture
        // that passed the colour test.
        frame = captureWindow(window->id);
        if (!frame) return false;
        const Rgba middle = frame->pixels.at(frame->width / 2, frame->height / 2);
        return middle.a == 255 && middle.b > 0x80;
      },
      30000))
      << app.output();
  // Saved ahead of the checks, so the pictures exist even when one of them fails.
  frame->pixels.savePng(screenshotDirectory() + "/launcher_first_frame.png");
  if (auto screen = captureScreen()) screen->savePng(screenshotDirectory() + "/launcher_first_frame_screen.png");

  EXPECT_EQ(frame->width, 420);
  EXPECT_EQ(frame->height, 842);
  EXPECT_EQ(frame->depth, 32) << "the window needs a visual with alpha";
  // Centring rounds down as integer division does: on a 1920 x 1080 screen the window belongs at
  // 750, 119.
  EXPECT_EQ(frame->x, (frame->screenWidth - 420) / 2);
  EXPECT_EQ(frame->y, (frame->screenHeight - 842) / 2);
  EXPECT_GT(frame->iconWidth, 0) << "no _NET_WM_ICON: the icon \"nelvovpn\" was not found";
  EXPECT_GT(frame->iconHeight, 0);

  const int w = frame->width, h = frame->height;
  // With a radius of 10 the arc's centre is at 10, 10. The middle of pixel 1, 1 is 8.5 away from
  // it in both directions, about 12 in all, so it lies outside; pixel 10, 10 lies inside. The far
  // side mirrors this: w - 11 is 409 for a width of 420.
  struct Spot {
    const char* name;
    int x, y;
    bool transparent;
  };
  // Outside the 10-pixel rounding at every corner; inside it a little further in.
  const Spot spots[] = {
      {"top left corner", 0, 0, true},          {"top right corner", w - 1, 0, true},
      {"bottom left corner", 0, h - 1, true},   {"bottom right corner", w - 1, h - 1, true},
      {"top left, 1 px in", 1, 1, true},        {"bottom right, 1 px in", w - 2, h - 2, true},
      {"top edge middle", w / 2, 0, false},     {"left edge middle", 0, h / 2, false},
      {"top left, past the rounding", 10, 10, false}, {"bottom right, past the rounding", w - 11, h - 11, false},
  };
  for (const auto& spot : spots) {
    const Rgba p = frame->pixels.at(spot.x, spot.y);
    // Exact values are compared, so a spot must not be moved onto the smoothed edge of the arc,
    // where alpha lies in between.
    if (spot.transparent) EXPECT_EQ(p.a, 0) << spot.name;
    else EXPECT_EQ(p.a, 255) << spot.name;
  }
  EXPECT_TRUE(app.running());
}

TEST(LauncherWindowTest, SecondStartBringsTheHiddenWindowBackAndExitsZero) {
  // GLib leaves out debug messages unless their domain is named here, and the test follows the
  // program through its captured output.
  ChildProcess first({launcherPath()}, {{"G_MESSAGES_DEBUG", "nelvo"}});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << first.output();
  // Wait until the window service intercepts closing, then hide by closing.
  ASSERT_TRUE(waitFor([&] { return first.output().find("DesktopWindowService initialized") != std::string::npos; },
                      30000))
      << first.output();
  requestClose(window->id);
  ASSERT_TRUE(waitForHidden()) << first.output();

  ChildProcess second({launcherPath(), "x"});
  // A second launcher that stayed open with a window of its own would run into this time-out and
  // leave the status empty.
  auto status = second.waitForExit(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  auto back = waitForWindow(15000);
  ASSERT_TRUE(back);
  // The same id shows that the first process mapped its old window again rather than a new one
  // being made.
  EXPECT_EQ(back->id, window->id);
  EXPECT_EQ(viewableWindowsTitled("NelvoVPN").size(), 1u);
  EXPECT_TRUE(first.running());
}

TEST(LauncherWindowTest, ClosingHidesTheWindowAndTheProcessStays) {
  ChildProcess app({launcherPath()}, {{"G_MESSAGES_DEBUG", "nelvo"}});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  ASSERT_TRUE(waitFor([&] { return app.output().find("DesktopWindowService initialized") != std::string::npos; },
                      30000))
      << app.output();
  requestClose(window->id);
  ASSERT_TRUE(waitForHidden()) << app.output();
  // The predicate never holds, so this is a plain pause of 300 ms in which a process about to end
  // would do so before it is checked.
  waitFor([] { return false; }, 300);
  EXPECT_TRUE(app.running());
  EXPECT_NE(app.output().find("Intercepting window close; minimizing to tray"), std::string::npos) << app.output();
  // The window still exists, only unmapped.
  EXPECT_EQ(windowsTitled("NelvoVPN").empty(), false);
}

TEST(LauncherWindowTest, StartsWithoutASessionBus) {
  // The address names a socket that does not exist, so connecting to the bus fails. Only the child
  // gets this environment.
  ChildProcess app({launcherPath()}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nelvo-no-bus"}});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  EXPECT_EQ(window->width, 420);
  EXPECT_TRUE(app.running());
}

TEST(LauncherTrayTest, IndicatorMenuShowsStatusAndExitEndsTheProcessWithZero) {
  // The watcher must own its bus name before the launcher starts looking for an indicator host.
  // Being declared first, it also outlives the launcher.
  FakeStatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  ChildProcess app({launcherPath()});
  ASSERT_TRUE(waitForWindow()) << app.output();
  ASSERT_TRUE(waitFor([&] { return !watcher.items().empty(); }, 30000)) << app.output();
  auto item = watcher.items().front();
  EXPECT_EQ(watcher.itemProperty(item, "Title"), "NelvoVPN");

  std::vector<FakeStatusNotifierWatcher::MenuEntry> menu;
  ASSERT_TRUE(waitFor(
      [&] {
        // The layout is read anew until it has five entries, which also makes the indexes 0 to 4
        // below valid.
        menu = watcher.menuOf(item);
        return menu.size() == 5;
      },
      15000))
      << app.output();
  EXPECT_EQ(menu[0].label, "Show NelvoVPN");
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].label, "VPN Status: Disconnected");
  EXPECT_FALSE(menu[2].enabled);
  EXPECT_TRUE(menu[3].separator);
  EXPECT_EQ(menu[4].label, "Exit");
  EXPECT_TRUE(menu[4].enabled);

  // The event carries the entry's id from the layout, not its position. Unlike closing the window,
  // this entry must end the process.
  watcher.click(item, menu[4].id);
  auto status = app.waitForExit(30000);
  ASSERT_TRUE(status.has_value()) << app.output();
  EXPECT_EQ(*status, 0) << app.output();
}

}  // namespace
}  // namespace nelvo::testing

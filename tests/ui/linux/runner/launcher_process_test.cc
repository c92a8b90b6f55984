// The real launcher program under a private X display and session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

std::string launcherPath() { return programPath(); }

// Waits for exactly the program's window to be on screen.
std::optional<TopLevel> waitForWindow(int limitMs = 30000) {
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

bool waitForHidden(int limitMs = 15000) {
  return waitFor([] { return viewableWindowsTitled("NelvoVPN").empty(); }, limitMs);
}

// A copy of the launcher whose lib/libnelvoapp.so is the probe library.
class ProbeBundle {
 public:
  ProbeBundle() {
    fs::create_directories(dir_.path() + "/lib");
    fs::copy_file(launcherPath(), program());
    fs::create_symlink(programsDirectory() + "/libnelvo_probe_app.so", dir_.path() + "/lib/libnelvoapp.so");
  }
  std::string program() const { return dir_.path() + "/nelvovpn"; }
  std::string report() const { return dir_.path() + "/report.txt"; }

 private:
  TempDir dir_;
};

struct ArgsCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class LauncherArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(LauncherArgumentsTest, EntryPointGetsTheArgumentsAfterTheProgramName) {
  ProbeBundle bundle;
  std::vector<std::string> argv{bundle.program()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  ChildProcess launcher(argv, {{"NELVO_PROBE_OUT", bundle.report()}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(bundle.report()); }, 30000)) << launcher.output();
  std::string report = readFile(bundle.report());
  EXPECT_NE(report.find("argc=" + std::to_string(GetParam().args.size()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("args=" + GetParam().expected + "\n"), std::string::npos) << report;
  // All seven plugins are in place before the library runs, in their fixed order.
  const std::string order =
      "FileSelectorPlugin,SecureStoragePlugin,GtkIntegrationPlugin,ScreenRetrieverPlugin,SystemTrayPlugin,"
      "UrlLauncherPlugin,WindowManagerPlugin";
  EXPECT_NE(report.find("registrars=" + order + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("plugins=" + order + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("root_in_view=1"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Args, LauncherArgumentsTest,
                         ::testing::Values(ArgsCase{"TwoArguments", {"a", "b"}, "a,b"},
                                           ArgsCase{"NoArguments", {}, ""},
                                           ArgsCase{"FlagAndBlank", {"--flag", "x y"}, "--flag,x y"}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(LauncherWindowTest, OneUndecoratedFixedWindowTitledNelvoVpn) {
  ChildProcess app({launcherPath(), "a", "b"});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  // Give a late second window the chance to show up.
  waitFor([] { return false; }, 500);
  // Counted with unmapped ones: no other window of the program carries the title.
  auto windows = windowsTitled("NelvoVPN");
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
  // A frame the application drew: before it the window holds the server's
  // black. That is the splash's blue, or, when the machine is slow to look,
  // the first page after it (the language step is yellow in the middle).
  std::optional<WindowFrame> frame;
  ASSERT_TRUE(waitFor(
      [&] {
        frame = captureWindow(window->id);
        if (!frame) return false;
        const Rgba middle = frame->pixels.at(frame->width / 2, frame->height / 2);
        return middle.a == 255 && (middle.r > 0x80 || middle.g > 0x80 || middle.b > 0x80);
      },
      30000))
      << app.output();
  frame->pixels.savePng(screenshotDirectory() + "/launcher_first_frame.png");
  if (auto screen = captureScreen()) screen->savePng(screenshotDirectory() + "/launcher_first_frame_screen.png");

  EXPECT_EQ(frame->width, 420);
  EXPECT_EQ(frame->height, 842);
  EXPECT_EQ(frame->depth, 32) << "the window needs a visual with alpha";
  EXPECT_EQ(frame->x, (frame->screenWidth - 420) / 2);
  EXPECT_EQ(frame->y, (frame->screenHeight - 842) / 2);
  EXPECT_GT(frame->iconWidth, 0) << "no _NET_WM_ICON: the icon \"nelvovpn\" was not found";
  EXPECT_GT(frame->iconHeight, 0);
  // The dock's large icon follows the first frame.
  EXPECT_TRUE(waitFor(
      [&] {
        auto later = captureWindow(window->id);
        return later && later->iconWidth == 256 && later->iconHeight == 256;
      },
      30000))
      << "the 256 px icon never reached the window";

  const int w = frame->width, h = frame->height;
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
    if (spot.transparent) EXPECT_EQ(p.a, 0) << spot.name;
    else EXPECT_EQ(p.a, 255) << spot.name;
  }
  EXPECT_TRUE(app.running());
}

// A square picture of one colour (RGBA), written as PNG.
void writeSolidPng(const std::string& path, int size, guint32 rgba) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  ASSERT_NE(picture, nullptr);
  gdk_pixbuf_fill(picture, rgba);
  EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(picture);
}

// The first frame takes its title-bar icon from the program's own folder;
// after it the icon theme is asked for both sizes, so an icon theme that
// draws "nelvovpn" its own way (here the user's hicolor folder, which the
// theme searches before the program's) still gives the window its icon.
TEST(LauncherWindowTest, AnIconThemesOwnDrawingOfTheIconIsTheWindowsOnceItIsUp) {
  TempDir data;
  for (int size : {48, 256}) {
    const std::string dir =
        data.path() + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    fs::create_directories(dir);
    writeSolidPng(dir + "/nelvovpn.png", size, 0xFF00FFFF);
  }
  ChildProcess app({launcherPath()}, {{"XDG_DATA_HOME", data.path()}});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  std::optional<WindowFrame> frame;
  EXPECT_TRUE(waitFor(
      [&] {
        frame = captureWindow(window->id);
        if (!frame || frame->iconWidth != 256) return false;
        const Rgba middle = frame->iconMiddle;
        return middle.r == 255 && middle.g == 0 && middle.b == 255 && middle.a == 255;
      },
      30000))
      << "the window's icon is not the theme's: "
      << (frame ? std::to_string(frame->iconWidth) + " px, middle " + std::to_string(frame->iconMiddle.r) + "," +
                      std::to_string(frame->iconMiddle.g) + "," + std::to_string(frame->iconMiddle.b)
                : std::string("no frame"))
      << "\n"
      << app.output();
  EXPECT_TRUE(app.running());
}

TEST(LauncherWindowTest, SecondStartBringsTheHiddenWindowBackAndExitsZero) {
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
  auto status = second.waitForExit(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  auto back = waitForWindow(15000);
  ASSERT_TRUE(back);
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
  waitFor([] { return false; }, 300);
  EXPECT_TRUE(app.running());
  EXPECT_NE(app.output().find("Intercepting window close; minimizing to tray"), std::string::npos) << app.output();
  // The window still exists, only unmapped.
  EXPECT_EQ(windowsTitled("NelvoVPN").empty(), false);
}

TEST(LauncherWindowTest, StartsWithoutASessionBus) {
  ChildProcess app({launcherPath()}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nelvo-no-bus"}});
  auto window = waitForWindow();
  ASSERT_TRUE(window) << app.output();
  EXPECT_EQ(window->width, 420);
  EXPECT_TRUE(app.running());
}

// The libraries the dynamic loader brings in with a file before any of its
// code runs, directly or through another library ("ld.so --list").
std::string librariesLoadedWith(const std::string& file) {
  ChildProcess list({"/lib64/ld-linux-x86-64.so.2", "--list", file});
  EXPECT_EQ(list.waitForExit(30000), 0) << list.output();
  return list.output();
}

// HTTP, the keyring, the tray's indicator, WebP pictures and ICU (locale
// names, case changes, dates) are first used after the first frame; loaded
// with the program, they and what they link (Kerberos, SQLite, the D-Bus menu
// libraries, ICU's data) would cost every start their loading.
TEST(LauncherLibrariesTest, LibrariesTheFirstFrameDoesNotUseAreNotLoadedWithTheProgram) {
  const std::string launcher = launcherPath();
  const std::string library = fs::path(launcher).parent_path() / "lib" / "libnelvoapp.so";
  for (const auto& file : {launcher, library}) {
    const std::string loaded = librariesLoadedWith(file);
    ASSERT_NE(loaded.find("libgtk-3.so"), std::string::npos) << file << " lists no libraries:\n" << loaded;
    for (const char* lazy :
         {"libsoup-3.0.so", "libsecret-1.so", "libayatana-appindicator3.so", "libwebp.so", "libicuuc.so", "libicudata.so"})
      EXPECT_EQ(loaded.find(lazy), std::string::npos) << file << " loads " << lazy << " with it:\n" << loaded;
  }
}

// A start under a plain system language (read without ICU) draws its first
// frame and runs its service layer without opening ICU: it is opened by the
// first locale name, case change or date a screen asks for.
TEST(LauncherLibrariesTest, AStartOpensNoIcuThroughItsServiceLayer) {
  ChildProcess app({launcherPath()}, {{"G_MESSAGES_DEBUG", "nelvo"}, {"LANGUAGE", "de_AT.UTF-8"}});
  ASSERT_TRUE(waitForWindow()) << app.output();
  ASSERT_TRUE(waitFor([&] { return app.output().find("DesktopWindowService initialized") != std::string::npos; },
                      30000))
      << app.output();
  std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
  ASSERT_TRUE(maps.good());
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find("libicu"), std::string::npos) << line;
  EXPECT_TRUE(app.running());
}

TEST(LauncherTrayTest, IndicatorMenuShowsStatusAndExitEndsTheProcessWithZero) {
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
        menu = watcher.menuOf(item);
        return menu.size() == 5;
      },
      30000))
      << app.output();
  EXPECT_EQ(menu[0].label, "Show NelvoVPN");
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].label, "VPN Status: Disconnected");
  EXPECT_FALSE(menu[2].enabled);
  EXPECT_TRUE(menu[3].separator);
  EXPECT_EQ(menu[4].label, "Exit");
  EXPECT_TRUE(menu[4].enabled);

  watcher.click(item, menu[4].id);
  auto status = app.waitForExit(30000);
  ASSERT_TRUE(status.has_value()) << app.output();
  EXPECT_EQ(*status, 0) << app.output();
}

// Rows of text in a menu image: runs of rows that hold pixels other than the
// menu's background, at least `minHeight` high (separators are thinner).
struct TextBand {
  int top = 0, bottom = 0;
  double contrast = 1;  // the strongest text pixel against the background
};

std::vector<TextBand> textBands(const Image& menu, int minHeight) {
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = 0; y < menu.height; ++y)
    for (int x = 0; x < menu.width; ++x) {
      Rgba p = menu.at(x, y);
      ++counts[{p.r, p.g, p.b}];
    }
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  const Rgba background{std::get<0>(most->first), std::get<1>(most->first), std::get<2>(most->first), 255};
  std::vector<TextBand> bands;
  std::optional<TextBand> open;
  // The outer 4 pixels are the menu's border and shadow, not text.
  for (int y = 4; y < menu.height - 4; ++y) {
    double rowContrast = 1;
    for (int x = 4; x < menu.width - 4; ++x) rowContrast = std::max(rowContrast, contrastRatio(menu.at(x, y), background));
    if (rowContrast > 1.05) {
      if (!open) open = TextBand{y, y, 1};
      open->bottom = y;
      open->contrast = std::max(open->contrast, rowContrast);
    } else if (open) {
      if (open->bottom - open->top + 1 >= minHeight) bands.push_back(*open);
      open.reset();
    }
  }
  if (open && open->bottom - open->top + 1 >= minHeight) bands.push_back(*open);
  return bands;
}

TEST(LauncherTrayTest, FallbackMenuTextKeepsTheDesktopLookAndIsReadable) {
  // No indicator host on this bus: the program falls back to a status icon,
  // which docks in this stand-in for a desktop's tray.
  ChildProcess tray({programsDirectory() + "/nelvo_x11_probe", "tray"});
  ASSERT_TRUE(waitFor([&] { return tray.output().find("ready") != std::string::npos; }, 30000)) << tray.output();
  ChildProcess app({launcherPath()}, {{"G_MESSAGES_DEBUG", "nelvo"}});
  ASSERT_TRUE(waitForWindow()) << app.output();
  ASSERT_TRUE(waitFor([&] { return tray.output().find("docked ") != std::string::npos; }, 30000))
      << app.output() << tray.output();
  ASSERT_TRUE(waitFor([&] { return app.output().find("System tray service initialized") != std::string::npos; },
                      30000))
      << app.output();
  // The icon may dock more than once (it re-docks when it is rebuilt): the
  // last one is on screen.
  auto lastDocked = [&] {
    const std::string out = tray.output();
    const auto at = out.rfind("docked ");
    return out.substr(at + 7, out.find('\n', at) - at - 7);
  };

  // A right click on the icon pops the menu up.
  std::string menuId;
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string icon = lastDocked();
        std::string probe = programsDirectory() + "/nelvo_x11_probe";
        const char* click[] = {probe.c_str(), "click", icon.c_str(), "3", nullptr};
        g_spawn_sync(nullptr, const_cast<gchar**>(click), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
        return waitFor(
            [&] {
              const char* list[] = {probe.c_str(), "popups", nullptr};
              gchar* text = nullptr;
              g_spawn_sync(nullptr, const_cast<gchar**>(list), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &text,
                           nullptr, nullptr, nullptr);
              std::istringstream lines(text ? text : "");
              g_free(text);
              std::string id;
              int x = 0, y = 0, w = 0, h = 0;
              while (lines >> id >> x >> y >> w >> h)
                if (h > 60) menuId = id;  // the five-entry menu, not a tooltip
              return !menuId.empty();
            },
            // Not a limit but the pace of the retries: a click on an icon
            // that re-docked meanwhile is lost, and the next click is sent.
            3000);
      },
      60000))
      << app.output() << tray.output();
  // Let the menu draw.
  std::optional<WindowFrame> frame;
  ASSERT_TRUE(waitFor(
      [&] {
        frame = captureWindow(menuId);
        return frame && textBands(frame->pixels, 6).size() == 3;
      },
      30000))
      << app.output();
  frame->pixels.savePng(screenshotDirectory() + "/tray_fallback_menu.png");

  // "Show NelvoVPN", "VPN Status: ..." (an information line, disabled) and "Exit".
  const auto bands = textBands(frame->pixels, 6);
  EXPECT_GE(bands[0].contrast, 4.5) << "Show NelvoVPN";
  EXPECT_GE(bands[2].contrast, 4.5) << "Exit";
  // The disabled line is set apart from the entries one can choose.
  EXPECT_LT(bands[1].contrast, bands[0].contrast);
  EXPECT_LT(bands[1].contrast, bands[2].contrast);
}

}  // namespace
}  // namespace nelvo::testing

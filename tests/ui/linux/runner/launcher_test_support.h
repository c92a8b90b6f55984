#pragma once
// Helpers of the launcher tests: running the real program, looking at its
// windows from outside, and a stand-in indicator host on the session bus.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::testing {

// The build tree: <build>/tests/nelvo_ui_tests -> <build>.
std::string buildDirectory();
std::string programsDirectory();  // <build>/tests/programs
// The program to start in tests: <build>/tests/loopback_app/nelvovpn, whose
// service addresses are a refused loopback port (never the real service).
std::string programPath();
std::string readFile(const std::string& path);

// A temporary directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A child process with its standard output and error in a file.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::vector<std::string> unsetEnv = {});
  ~ChildProcess();  // kills a process that still runs
  bool running();
  // Waits (running the main loop) for the end; the exit status, or nothing on time-out.
  std::optional<int> waitForExit(int limitMs);
  std::string output() const;
  int pid() const;
  void terminate();

 private:
  GSubprocess* process_ = nullptr;
  std::string outputPath_;
  TempDir dir_;
  std::shared_ptr<bool> exited_ = std::make_shared<bool>(false);
};

struct TopLevel {
  std::string id;
  bool viewable = false;
  int width = 0;
  int height = 0;
  bool undecorated = false;
  bool fixedSize = false;
};
// Top-level windows of the display with this title.
std::vector<TopLevel> windowsTitled(const std::string& title);
std::vector<TopLevel> viewableWindowsTitled(const std::string& title);
void requestClose(const std::string& windowId);

// Pixels read from the display: 8-bit red, green, blue and alpha per pixel.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  Rgba at(int x, int y) const;
  // Writes a PNG (alpha kept) for a person to look at.
  bool savePng(const std::string& path) const;
  Image crop(int x, int y, int w, int h) const;
};
// Where the ui tests leave screenshots: <build>/tests/screenshots.
std::string screenshotDirectory();

// One look at a top-level window: where it is, its pixels and its icon.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0, depth = 0;
  int screenWidth = 0, screenHeight = 0;
  int iconWidth = 0, iconHeight = 0;  // of _NET_WM_ICON; 0 without an icon
  Rgba iconMiddle;                    // the first icon's middle pixel
  Image pixels;
};
std::optional<WindowFrame> captureWindow(const std::string& windowId);
std::optional<Image> captureScreen();

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(Rgba a, Rgba b);

// Runs the main loop until `pred` holds or `limitMs` pass.
bool waitFor(const std::function<bool()>& pred, int limitMs);

// A StatusNotifierWatcher on the session bus: indicators register their items
// with it. Lets tests read the registered item's menu through dbusmenu.
class FakeStatusNotifierWatcher {
 public:
  FakeStatusNotifierWatcher();
  ~FakeStatusNotifierWatcher();
  bool owned() const { return owned_; }

  struct Item {
    std::string busName;
    std::string objectPath;
  };
  const std::vector<Item>& items() const { return items_; }

  struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool separator = false;
    bool visible = true;
  };
  // The root menu of an item, read with com.canonical.dbusmenu.GetLayout.
  std::vector<MenuEntry> menuOf(const Item& item);
  std::string itemProperty(const Item& item, const std::string& name);
  // Sends a "clicked" event for the entry with this id.
  void click(const Item& item, int id);

  void handleRegister(const std::string& sender, const std::string& service);

 private:
  GDBusConnection* connection_ = nullptr;
  guint objectId_ = 0;
  guint ownerId_ = 0;
  bool owned_ = false;
  std::vector<Item> items_;
};

}  // namespace nelvo::testing

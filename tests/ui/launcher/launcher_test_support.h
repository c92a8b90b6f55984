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

// The real program on a plain desktop whose tray is an XEmbed one (trayer),
// with and without a window manager: its start logs no GTK critical and no
// error line, and it asks the X server to map its window once.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the X probe to its end: its exit status, its output in `out`.
int probe(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<const char*> argv{nullptr};
  const std::string program = programsDirectory() + "/nelvo_x11_probe";
  argv[0] = program.c_str();
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gchar* text = nullptr;
  gint status = -1;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &text,
                    nullptr, &status, nullptr))
    return -1;
  if (out) *out = text ? text : "";
  g_free(text);
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

struct Desktop {
  const char* name;
  bool windowManager;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

class XEmbedTrayStartTest : public ::testing::TestWithParam<Desktop> {};

TEST_P(XEmbedTrayStartTest, StartLogsNoCriticalNorErrorAndMapsTheWindowOnce) {
  for (const char* tool : {"trayer", "openbox"}) {
    gchar* found = g_find_program_in_path(tool);
    ASSERT_NE(found, nullptr) << tool << " is not installed: scripts/deps.sh installs it";
    g_free(found);
  }
  // Every request to map a window, from the start on.
  ChildProcess requests({programsDirectory() + "/nelvo_x11_probe", "requests"});
  ASSERT_TRUE(waitFor([&] { return requests.output().find("ready\n") != std::string::npos; }, 30000))
      << requests.output();

  std::unique_ptr<ChildProcess> windowManager;
  if (GetParam().windowManager) {
    windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"});
    ASSERT_TRUE(waitFor([] { return probe({"wm"}) == 0; }, 30000)) << windowManager->output();
  }
  ChildProcess tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                     "--height", "32"});
  ASSERT_TRUE(waitFor([] { return probe({"owner", "_NET_SYSTEM_TRAY_S0"}) == 0; }, 30000)) << tray.output();

  TempDir dirs;
  const std::string data = dirs.path() + "/data";
  ChildProcess app({programPath()}, {{"HOME", dirs.path() + "/home"},
                                     {"XDG_DATA_HOME", data},
                                     {"XDG_CONFIG_HOME", dirs.path() + "/config"},
                                     {"XDG_CACHE_HOME", dirs.path() + "/cache"},
                                     {"G_MESSAGES_DEBUG", "nelvo"}});
  ASSERT_TRUE(waitFor([&] { return app.output().find("System tray service initialized") != std::string::npos; },
                      60000))
      << app.output();
  // The tray docks the status icon: its window is on screen inside the tray.
  std::string docked;
  ASSERT_TRUE(waitFor(
      [&] {
        probe({"embedded"}, &docked);
        return !docked.empty();
      },
      60000))
      << app.output() << tray.output();

  std::string window;
  for (const auto& line : linesStarting(requests.output(), "map "))
    if (line.size() > 9 && line.compare(line.size() - 9, 9, " NelvoVPN") == 0) window = line.substr(4, line.find(' ', 4) - 4);
  ASSERT_FALSE(window.empty()) << requests.output();
  // Two rounds through the program's event loop: a ping is answered after
  // every event the server sent before it, the tray's map of the icon
  // included, and the second after what the first round left for later.
  for (const std::string round : {"1", "2"}) {
    ASSERT_EQ(probe({"ping", window, round}), 0);
    ASSERT_TRUE(waitFor([&] { return requests.output().find("pong " + round + "\n") != std::string::npos; }, 60000))
        << "the program did not answer ping " << round << "\n"
        << app.output();
  }

  const std::string output = app.output();
  EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
  const std::string logFile = data + "/com.nelvovpn.desktop/logs/app.logs";
  ASSERT_TRUE(fs::exists(logFile)) << output;
  const std::string log = readFile(logFile);
  EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xE2\x9D\x8C"), std::string::npos) << "an error line at start:\n" << log;  // ❌

  // The program's own requests: the window manager maps the windows it
  // manages as well.
  int maps = 0;
  for (const auto& line : linesStarting(requests.output(), "map " + window + " own ")) {
    (void)line;
    ++maps;
  }
  EXPECT_EQ(maps, 1) << requests.output();
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Desktops, XEmbedTrayStartTest,
                         ::testing::Values(Desktop{"TrayerAlone", false}, Desktop{"TrayerAndOpenbox", true}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace nelvo::testing

// The real program (the loopback test tree: its service is a refused port on
// this machine), with private user folders and the kill switch kept off the
// authorisation prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process for each test, with its user folders under a temporary
// directory. A test builds the environment, starts the child, waits for a line in its output and
// only then checks log text, files and windows. GoogleTest makes a new fixture object for every
// test, so the folders are not shared between tests.
class StartupProcessTest : public ::testing::Test {
 protected:
  // Also creates the four folders on disk, so call it before starting the child.
  std::map<std::string, std::string> environment() const {
    for (const char* d : {"home", "data", "config", "cache"}) fs::create_directories(dirs.path() + "/" + d);
    return {{"HOME", dirs.path() + "/home"},
            {"XDG_DATA_HOME", dirs.path() + "/data"},
            {"XDG_CONFIG_HOME", dirs.path() + "/config"},
            {"XDG_CACHE_HOME", dirs.path() + "/cache"},
            {"NELVO_SKIP_PKEXEC", "1"},
            {"NELVO_KS_SKIP_INSTALL", "1"},
            {"G_MESSAGES_DEBUG", "nelvo"}};
  }
  std::string supportDir() const { return dirs.path() + "/data/com.nelvovpn.desktop"; }
  std::string program() const { return programPath(); }
  // Searches the output from its start at each poll, so text printed before the call counts too.
  // Returns false once the limit passes.
  bool waitForOutput(ChildProcess& app, const std::string& text, int limitMs = 30000) {
    return waitFor([&] { return app.output().find(text) != std::string::npos; }, limitMs);
  }

  TempDir dirs;
};

TEST_F(StartupProcessTest, StartUpLinesComeInOrderAroundTheFirstFrame) {
  ChildProcess app({program()}, environment());
  ASSERT_TRUE(waitForOutput(app, "System tray service initialized")) << app.output();
  const std::string out = app.output();
  const std::vector<std::string> order = {"App startup",
                                          "Core services initialized",
                                          "Initializing core services",
                                          "Initializing desktop services",
                                          "Desktop services initialized",
                                          "Initializing system tray service",
                                          "System tray service initialized"};
  // Each search starts where the previous match ended, which is what proves the order: "App
  // startup" found at 10 moves the start to 21, and an earlier copy of the next line no longer
  // counts.
  std::size_t at = 0;
  for (const auto& line : order) {
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found + line.size();
  }
  EXPECT_EQ(out.find("Core service initialization failed"), std::string::npos) << out;
  // The kill-switch removal starts after the tray.
  EXPECT_TRUE(waitForOutput(app, "KS coordinator: disarming legacy desktop rules", 15000)) << app.output();
  // A missing line would give npos, which is greater than any position, so the wait above is what
  // catches absence; this check only catches a line that came too early.
  EXPECT_GT(app.output().find("KS coordinator: disarming legacy desktop rules"), at);
  // File logging is on by default: the start-up is in the log file.
  const std::string logFile = supportDir() + "/logs/app.logs";
  ASSERT_TRUE(fs::exists(logFile)) << out;
  EXPECT_NE(readFile(logFile).find("App startup"), std::string::npos);

  auto window = viewableWindowsTitled("NelvoVPN");
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].width, 420);
  EXPECT_EQ(window[0].height, 842);
  EXPECT_TRUE(app.running());
}

TEST_F(StartupProcessTest, AnUnreachableServiceLeavesTheBootstrapEmptyAndTheWindowUp) {
  ChildProcess app({program()}, environment());
  // The escapes are the UTF-8 bytes of an em dash and must match the output byte for byte.
  ASSERT_TRUE(waitForOutput(app, "Bootstrap unreachable \xE2\x80\x94 continuing with cached/defaults")) << app.output();
  const std::string out = app.output();
  EXPECT_NE(out.find("Bootstrap request error: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Bootstrap refresh failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bootstrap ok"), std::string::npos) << out;
  std::vector<TopLevel> window;
  ASSERT_TRUE(waitFor(
      [&] {
        // Keeps the last poll's result for the size checks below.
        window = viewableWindowsTitled("NelvoVPN");
        return !window.empty();
      },
      30000))
      << app.output();
  EXPECT_EQ(window[0].width, 420);
  EXPECT_EQ(window[0].height, 842);
  EXPECT_TRUE(app.running());
}

TEST_F(StartupProcessTest, RefusedFileLogsLeaveNoLogFile) {
  auto env = environment();
  // An ofstream does not create missing folders, and environment() stops at the data folder.
  fs::create_directories(supportDir());
  // The temporary stream closes at the end of this statement, so the preferences are written out
  // before the child starts.
  std::ofstream(supportDir() + "/preferences.json")
      << R"({"privacy_notice_shown": true, "privacy_allow_file_logs": false})";
  ChildProcess app({program()}, env);
  ASSERT_TRUE(waitForOutput(app, "System tray service initialized")) << app.output();
  EXPECT_NE(app.output().find("File logging disabled by privacy or web mode"), std::string::npos) << app.output();
  EXPECT_FALSE(fs::exists(supportDir() + "/logs/app.logs"));
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace nelvo::testing

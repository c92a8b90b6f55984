// The whole start-up in this process: the launcher's window and embedder view
// with the real GTK plugins, the library's entry point, private user folders.
#include <gtest/gtest.h>

#include "platform/ui/screen.h"
#include <gtkmm.h>

#include <filesystem>
#include <stdexcept>

#include "app_services.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/utils/app_logger.h"
#include "main.h"
#include "nelvo_vpn_app.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "startup_test_support.h"
#include "tests/fakes/temp_dir.h"
#include "tests/ui/linux/runner/launcher_test_support.h"

extern "C" int nelvo_app_entry(const NelvoEmbedderHost* host);

namespace nelvo::startuptest {
namespace {

namespace fs = std::filesystem;

// A registry whose cache start fails on purpose.
class FailingPhases : public ServiceRegistryPhases {
 public:
  platform::Task<void> cachePhase(ServiceLocator&) override {
    throw std::runtime_error("cache start failed on purpose");
    co_return;
  }
};

class StartupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDirs::setOverrideRoot(dirs.path());
    ks = std::make_shared<RecordingKillSwitchService>();
    AppServices::current().killSwitchCoordinator().setPlatformServiceProvider([this] { return ks; });
  }
  void TearDown() override {
    AppServices::current().killSwitchCoordinator().setPlatformServiceProvider(nullptr);
    platform::UserDirs::setOverrideRoot(std::nullopt);
  }
  void launch() { launcher = std::make_unique<InProcessLauncher>(&nelvo_app_entry); }
  bool waitForLine(const std::string& text, int limitMs = 20000) {
    return pumpRealUntil([&] { return log.has(text); }, limitMs);
  }
  std::string logFile() const { return platform::UserDirs::applicationSupport() + "/logs/app.logs"; }

  test::TempDir dirs;
  LiveLog log;
  std::shared_ptr<RecordingKillSwitchService> ks;
  std::unique_ptr<InProcessLauncher> launcher;
};

TEST_F(StartupSequenceTest, BrokenRegistryStillShowsTheFixedWindowWithTheFirstScreen) {
  // The phases the program's start runs instead of the standard ones.
  AppServices::current().registry().phases = std::make_unique<FailingPhases>();
  launch();
  ASSERT_TRUE(waitForLine("System tray service initialized")) << log.all();
  EXPECT_TRUE(log.has("Core service initialization failed")) << log.all();
  EXPECT_FALSE(log.has("Core services initialized")) << log.all();
  EXPECT_FALSE(AppServiceRegistry::initialized());
  // The window service was not started by the registry; the shell's own
  // start after the first frame is the second attempt, and it works.
  EXPECT_TRUE(log.has("Desktop services initialized")) << log.all();

  std::optional<testing::TopLevel> window;
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        auto windows = testing::viewableWindowsTitled("NelvoVPN");
        if (!windows.empty() && windows[0].width == 420 && windows[0].height == 842) window = windows[0];
        return window.has_value();
      },
      30000));
  EXPECT_TRUE(window->undecorated);
  EXPECT_TRUE(window->fixedSize);

  NelvoVPNApp* app = runningApp();
  ASSERT_NE(app, nullptr);
  Gtk::Widget* page = app->navigator()->currentPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->get_name(), "NativeOnboardingEntryGate");
  // The gate gets past its splash: fresh preferences lead to the story.
  EXPECT_TRUE(pumpRealUntil([&] { return platform::Screen::findNamed(*page, "NelvoStoryOnboardingFlow") != nullptr; },
                            30000));
  EXPECT_TRUE(page->get_mapped());
  // The removal of kill-switch rules still ran after the tray.
  EXPECT_TRUE(pumpRealUntil([&] { return !ks->enabledCalls.empty(); }, 30000));
  EXPECT_EQ(ks->enabledCalls, std::vector<bool>{false});
}

TEST_F(StartupSequenceTest, RefusedFileLogsGiveTheLiveLineAndNoLogFile) {
  ASSERT_TRUE(platform::Preferences::instance().setBool("privacy_allow_file_logs", false));
  launch();
  ASSERT_TRUE(waitForLine("System tray service initialized")) << log.all();
  const int disabled = log.indexOf("File logging disabled by privacy or web mode");
  ASSERT_GE(disabled, 0) << log.all();
  EXPECT_GT(log.indexOf("App startup"), disabled);
  EXPECT_FALSE(AppLogger::fileLoggingActive());
  EXPECT_FALSE(fs::exists(logFile()));
  EXPECT_FALSE(fs::exists(platform::UserDirs::applicationSupport() + "/logs"));
}

TEST_F(StartupSequenceTest, AllowedFileLogsWriteTheStartUpToTheLogFile) {
  launch();
  ASSERT_TRUE(waitForLine("System tray service initialized")) << log.all();
  EXPECT_FALSE(log.has("File logging disabled by privacy or web mode"));
  EXPECT_TRUE(AppLogger::fileLoggingActive());
  ASSERT_TRUE(fs::exists(logFile()));
  const std::string text = testing::readFile(logFile());
  EXPECT_NE(text.find("App startup"), std::string::npos);
  EXPECT_NE(text.find("Core services initialized"), std::string::npos);
}

}  // namespace
}  // namespace nelvo::startuptest

/*
 * Tests script these fakes through public fields and read back what the code under test did.
 * FakePlugins creates one of each and keeps a typed pointer beside the registry, so a test can
 * reach the fake behind an interface without a cast.
 */
#pragma once
// Recording fakes of the smaller plugins and a registry holding all seven.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/embedder/plugin_registry.h"
#include "platform/plugins/file_selector.h"
#include "platform/plugins/gtk_integration.h"
#include "platform/plugins/screen_retriever.h"
#include "platform/plugins/secure_storage.h"
#include "platform/plugins/url_launcher.h"
#include "tests/fakes/plugins/fake_system_tray.h"
#include "tests/fakes/plugins/fake_window_manager.h"

namespace nelvo::testing {

class FakeUrlLauncher : public platform::UrlLauncher {
 public:
  std::vector<std::string> launched;  // URLs handed to the browser
  // The result of launch for an allowed URL; a disallowed one gives false whatever this holds.
  bool launchSucceeds = true;
  platform::Task<bool> canLaunch(std::string url) override;
  platform::Task<bool> launch(std::string url) override;
};

class FakeFileSelector : public platform::FileSelector {
 public:
  // The options of each save dialog asked for, in call order, including those that end in a
  // cancel.
  std::vector<platform::SaveDialogOptions> requests;
  std::optional<std::string> answer;  // nothing = the user cancels
  platform::Task<std::optional<std::string>> getSaveLocation(platform::SaveDialogOptions options) override;
};

class FakeScreenRetriever : public platform::ScreenRetriever {
 public:
  // The only display there is: getPrimaryDisplay returns it and getAllDisplays wraps it in a list
  // of one. Both read it at call time, so a test can change it between calls.
  platform::ScreenDisplay primary{"0", "fake", 1920, 1080, {0, 0}, 1920, 1040, 1};
  platform::Task<platform::ScreenDisplay> getPrimaryDisplay() override;
  platform::Task<std::vector<platform::ScreenDisplay>> getAllDisplays() override;
  platform::Task<platform::ScreenPoint> getCursorScreenPoint() override;
};

class FakeSecureStorage : public platform::SecureStorage {
 public:
  // Can be filled or inspected directly, which leaves `calls` untouched.
  std::map<std::string, std::string> values;
  // Reads, writes and removes together, counting reads that find nothing.
  int calls = 0;
  platform::Task<std::optional<std::string>> read(std::string key) override;
  platform::Task<void> write(std::string key, std::string value) override;
  platform::Task<void> remove(std::string key) override;
};

// Fixed answers with no state: the theme is always dark and named "Fake".
class FakeGtkIntegration : public platform::GtkIntegration {
 public:
  std::string themeName() const override { return "Fake"; }
  bool prefersDarkTheme() const override { return true; }
};

// All seven fakes, registered in a registry of their own.
struct FakePlugins {
  // Runs after the member initialisers below, so the fakes and the registry already exist when
  // they are registered.
  FakePlugins();
  std::shared_ptr<FakeFileSelector> fileSelector = std::make_shared<FakeFileSelector>();
  std::shared_ptr<FakeSecureStorage> secureStorage = std::make_shared<FakeSecureStorage>();
  std::shared_ptr<FakeGtkIntegration> gtkIntegration = std::make_shared<FakeGtkIntegration>();
  std::shared_ptr<FakeScreenRetriever> screenRetriever = std::make_shared<FakeScreenRetriever>();
  std::shared_ptr<FakeSystemTray> systemTray = std::make_shared<FakeSystemTray>();
  std::shared_ptr<FakeUrlLauncher> urlLauncher = std::make_shared<FakeUrlLauncher>();
  std::shared_ptr<FakeWindowManager> windowManager = std::make_shared<FakeWindowManager>();
  // Holds the fakes under their interface types; hand this to the code under test and use the
  // pointers above to script and check.
  platform::PluginRegistry registry;
};

}  // namespace nelvo::testing

/*
 * Implements the launcher, file selector, screen and secure storage fakes, and fills the registry.
 * Their coroutines await nothing: they answer from public fields that a test sets or reads
 * directly.
 */
#include "tests/fakes/plugins/fake_plugins.h"

namespace nelvo::testing {

platform::Task<bool> FakeUrlLauncher::canLaunch(std::string url) { co_return platform::UrlLauncher::isAllowedUrl(url); }

// A URL that isAllowedUrl rejects returns false and is not recorded. An allowed one is recorded
// even when launchSucceeds is false, so a failed launch still shows in `launched`.
platform::Task<bool> FakeUrlLauncher::launch(std::string url) {
  if (!platform::UrlLauncher::isAllowedUrl(url)) co_return false;
  launched.push_back(url);
  co_return launchSucceeds;
}

platform::Task<std::optional<std::string>> FakeFileSelector::getSaveLocation(platform::SaveDialogOptions options) {
  requests.push_back(std::move(options));
  co_return answer;
}

platform::Task<platform::ScreenDisplay> FakeScreenRetriever::getPrimaryDisplay() { co_return primary; }
platform::Task<std::vector<platform::ScreenDisplay>> FakeScreenRetriever::getAllDisplays() {
  co_return std::vector<platform::ScreenDisplay>{primary};
}
platform::Task<platform::ScreenPoint> FakeScreenRetriever::getCursorScreenPoint() {
  co_return platform::ScreenPoint{10, 10};
}

platform::Task<std::optional<std::string>> FakeSecureStorage::read(std::string key) {
  ++calls;
  auto it = values.find(key);
  // A missing key gives nullopt, while a stored empty string comes back as an empty string.
  co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}
platform::Task<void> FakeSecureStorage::write(std::string key, std::string value) {
  ++calls;
  values[key] = std::move(value);
  co_return;
}
platform::Task<void> FakeSecureStorage::remove(std::string key) {
  ++calls;
  // Erasing an unknown key does nothing, but the call has still been counted.
  values.erase(key);
  co_return;
}

// Registers each fake under its platform interface, the type that code using the registry asks
// for, not under the fake's own type.
FakePlugins::FakePlugins() {
  registry.add<platform::FileSelector>(fileSelector);
  registry.add<platform::SecureStorage>(secureStorage);
  registry.add<platform::GtkIntegration>(gtkIntegration);
  registry.add<platform::ScreenRetriever>(screenRetriever);
  registry.add<platform::SystemTray>(systemTray);
  registry.add<platform::UrlLauncher>(urlLauncher);
  registry.add<platform::WindowManager>(windowManager);
}

}  // namespace nelvo::testing

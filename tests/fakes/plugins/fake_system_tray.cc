/*
 * Keeps the tray's state in plain fields and logs each overridden coroutine by name in `calls`,
 * before it takes effect. setContextMenu stores the menu that menuLines renders and activate
 * searches, so both see only the latest one.
 */
#include "tests/fakes/plugins/fake_system_tray.h"

#include <algorithm>
#include <stdexcept>

namespace nelvo::testing {

std::vector<std::string> FakeSystemTray::menuLines() const {
  std::vector<std::string> lines;
  for (const auto& item : menu) {
    if (item.kind == platform::TrayMenuItem::Kind::separator) lines.push_back("---");
    else lines.push_back(item.label + (item.enabled ? "" : " (disabled)"));
  }
  return lines;
}

// The first item of kind `item` with this label decides: if it is disabled or has no action the
// result is false, and a later duplicate is not tried. The action runs synchronously, before this
// returns.
bool FakeSystemTray::activate(const std::string& label) const {
  for (const auto& item : menu) {
    if (item.kind == platform::TrayMenuItem::Kind::item && item.label == label) {
      if (!item.enabled || !item.onClicked) return false;
      item.onClicked();
      return true;
    }
  }
  return false;
}

int FakeSystemTray::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

platform::Task<void> FakeSystemTray::initSystemTray(std::string t, std::string icon, std::string tip) {
  calls.push_back("initSystemTray");
  // The attempt is already logged, but `created` and the texts keep their old values. failInitWith
  // is not cleared here, so later attempts fail too until the test resets it.
  if (failInitWith) throw std::runtime_error(*failInitWith);
  created = true;
  title = std::move(t);
  iconPath = std::move(icon);
  toolTip = std::move(tip);
  co_return;
}
platform::Task<void> FakeSystemTray::setImage(std::string icon) {
  calls.push_back("setImage");
  iconPath = std::move(icon);
  co_return;
}
platform::Task<void> FakeSystemTray::setToolTip(std::string tip) {
  calls.push_back("setToolTip");
  toolTip = std::move(tip);
  co_return;
}
platform::Task<void> FakeSystemTray::setContextMenu(platform::TrayMenu m) {
  calls.push_back("setContextMenu");
  menu = std::move(m);
  ++menuSets;
  co_return;
}
platform::Task<void> FakeSystemTray::popUpContextMenu() {
  calls.push_back("popUpContextMenu");
  co_return;
}
platform::Task<void> FakeSystemTray::destroy() {
  calls.push_back("destroy");
  // Only the flag is reset; the menu, texts and event handler stay readable afterwards.
  created = false;
  co_return;
}

}  // namespace nelvo::testing

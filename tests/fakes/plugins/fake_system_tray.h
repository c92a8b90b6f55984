#pragma once
// A SystemTray that records every call and keeps the current menu, so tests
// can read its labels and "click" its items and the icon.
#include <optional>
#include <string>
#include <vector>

#include "platform/plugins/system_tray.h"

namespace nelvo::testing {

class FakeSystemTray : public platform::SystemTray {
 public:
  std::vector<std::string> calls;
  bool created = false;
  std::string title;
  std::string iconPath;
  std::string toolTip;
  platform::TrayMenu menu;
  int menuSets = 0;
  std::optional<std::string> failInitWith;

  // The menu as text lines: "Show NelvoVPN", "---", "VPN Status: ... (disabled)".
  std::vector<std::string> menuLines() const;
  // Runs the action of the item with this label; false when there is none or it is disabled.
  bool activate(const std::string& label) const;
  void click() const { if (handler_) handler_(platform::TrayEvent::click); }
  void rightClick() const { if (handler_) handler_(platform::TrayEvent::rightClick); }
  int count(const std::string& call) const;

  platform::Task<void> initSystemTray(std::string title, std::string iconPath, std::string toolTip) override;
  platform::Task<void> setImage(std::string iconPath) override;
  platform::Task<void> setToolTip(std::string toolTip) override;
  platform::Task<void> setContextMenu(platform::TrayMenu menu) override;
  platform::Task<void> popUpContextMenu() override;
  void registerEventHandler(std::function<void(platform::TrayEvent)> handler) override { handler_ = std::move(handler); }
  platform::Task<void> destroy() override;

 private:
  std::function<void(platform::TrayEvent)> handler_;
};

}  // namespace nelvo::testing

#pragma once
// A tray icon with a context menu.
#include <functional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

struct TrayMenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string label;
  bool enabled = true;
  std::function<void()> onClicked;

  static TrayMenuItem item(std::string label, std::function<void()> onClicked, bool enabled = true) {
    TrayMenuItem i;
    i.label = std::move(label);
    i.onClicked = std::move(onClicked);
    i.enabled = enabled;
    return i;
  }
  static TrayMenuItem separator() {
    TrayMenuItem i;
    i.kind = Kind::separator;
    return i;
  }
};
using TrayMenu = std::vector<TrayMenuItem>;

enum class TrayEvent { click, rightClick };

class SystemTray : public Plugin {
 public:
  static constexpr const char* kPluginName = "SystemTrayPlugin";

  // Creates the icon. `iconPath` is an image file; an empty tool tip sets none.
  virtual Task<void> initSystemTray(std::string title, std::string iconPath, std::string toolTip) = 0;
  virtual Task<void> setImage(std::string iconPath) = 0;
  virtual Task<void> setToolTip(std::string toolTip) = 0;
  virtual Task<void> setContextMenu(TrayMenu menu) = 0;
  virtual Task<void> popUpContextMenu() = 0;
  // Receives clicks on the icon where the desktop reports them.
  virtual void registerEventHandler(std::function<void(TrayEvent)> handler) = 0;
  virtual Task<void> destroy() = 0;
};

}  // namespace nelvo::platform

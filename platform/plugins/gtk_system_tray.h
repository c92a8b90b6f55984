#pragma once
// SystemTray over a StatusNotifierItem (libayatana-appindicator3) where an
// indicator host runs on the session bus, and over GtkStatusIcon (XEmbed tray)
// otherwise. An indicator shows only its menu: the host opens it on any click,
// so no click events arrive in that mode and tool tips are not shown.
#include <functional>
#include <string>

#include "platform/plugins/system_tray.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace nelvo::platform {

class PluginRegistrar;

class GtkSystemTray final : public SystemTray {
 public:
  enum class Backend { none, indicator, statusIcon };

  GtkSystemTray() = default;
  ~GtkSystemTray() override;

  Task<void> initSystemTray(std::string title, std::string iconPath, std::string toolTip) override;
  Task<void> setImage(std::string iconPath) override;
  Task<void> setToolTip(std::string toolTip) override;
  Task<void> setContextMenu(TrayMenu menu) override;
  Task<void> popUpContextMenu() override;
  void registerEventHandler(std::function<void(TrayEvent)> handler) override { handler_ = std::move(handler); }
  Task<void> destroy() override;

  Backend backend() const { return backend_; }
  // True when a StatusNotifierWatcher owns its name on the session bus.
  static bool indicatorHostAvailable();

  // Signal entry points.
  void emit(TrayEvent event) {
    if (handler_) handler_(event);
  }

 private:
  void teardown();

  Backend backend_ = Backend::none;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* statusIcon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string id_;
  std::function<void(TrayEvent)> handler_;
};

void registerSystemTrayPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform

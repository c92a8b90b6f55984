#pragma once
// The tray icon: its menu shows the VPN status, brings the window back and
// ends the application ("Exit" is the only way the user ends the process,
// since closing the window only hides it).
#include <functional>
#include <memory>
#include <string>

#include "core/services/foundation/managed_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/plugins/system_tray.h"
#include "platform/plugins/window_manager.h"

namespace nelvo {

class DesktopWindowService;
class UnifiedVpnService;
class AppLocalizations;

class SystemTrayService : public BaseManagedService {
 public:
  // Everything the service talks to; empty members fall back to the
  // process-wide instances.
  struct Dependencies {
    std::shared_ptr<platform::SystemTray> tray;
    std::shared_ptr<platform::WindowManager> windowManager;
    // The window the tray shows again; none: the click shows nothing.
    std::function<DesktopWindowService*()> desktopWindowService;
    // Required: the connection state the tray shows.
    VpnConnectionStateStore* stateStore = nullptr;
    // Whether a server switch is in progress; none: never.
    ServerSwitchStateStore* switchStateStore = nullptr;
    // Ends the registered services (the registry's disposal).
    std::function<platform::Task<void>()> disposeServices;
    // Ends the session lease with the given reason and waits, bounded, for
    // the end messages on their way (the lease coordinator's endAndSettle).
    std::function<platform::Task<void>(std::string)> endSessionLease;
    // The VPN service handed in; when none, the registry is asked each time.
    std::shared_ptr<UnifiedVpnService> vpnService;
    // Ends the process with the given status.
    std::function<void(int)> exitProcess;
    // Directory of the running executable (for the icon lookup).
    std::function<std::string()> executableDirectory;
    // File existence test; may throw std::filesystem::filesystem_error.
    std::function<bool(const std::string&)> fileExists;
  };

  // Throws std::invalid_argument without a connection state store.
  explicit SystemTrayService(Dependencies dependencies);
  ~SystemTrayService() override;

  platform::Task<ServiceHealth> checkHealth() override { co_return ServiceHealth::healthy; }

  // What the tray shows for a connection state: the word it keeps and logs,
  // and the status text after "VPN Status: " from the user's catalogue.
  struct TrayStatus {
    const char* word;
    std::string (*text)(const AppLocalizations& l);
  };
  // The tray's status for a connection state; while a switch runs the old
  // tunnel going down reads as connecting.
  static const TrayStatus& statusFor(VpnConnectionState state, bool switchInProgress);

  // `status` is one of statusFor's rows.
  platform::Task<void> updateVpnState(const TrayStatus& status);
  platform::Task<void> minimizeToTray();
  platform::Task<void> showNotification();

  // Menu actions and icon clicks.
  platform::Task<void> handleTrayClick();
  platform::Task<void> showWindowFromTray();
  platform::Task<void> exitApplication();

  bool isInitialized() const { return initialized_; }
  std::string currentState() const { return current_->word; }
  void setUnifiedVpnService(std::shared_ptr<UnifiedVpnService> vpn) {
    deps_.vpnService = std::move(vpn);
  }

  // The state word for a connection state ("connecting", "connected", ...).
  static std::string stateWordFor(VpnConnectionState state, bool switchInProgress);
  // The status text shown after "VPN Status: " (in English, and in the
  // language of `l`).
  static std::string statusTextFor(VpnConnectionState state, bool switchInProgress);
  static std::string statusTextFor(const AppLocalizations& l, VpnConnectionState state, bool switchInProgress);
  // The menu's texts follow the user's language (a language code; "en"
  // until set): a change rebuilds the menu of a running tray.
  void setLanguage(const std::string& code);
  const std::string& language() const { return language_; }
  // The icon file, looked up in the program's assets, then the system paths.
  std::string resolveIconPath() const;

 protected:
  platform::Task<void> performInitialization() override;
  platform::Task<void> performDisposal() override;

 private:
  std::shared_ptr<platform::SystemTray> tray() const;
  std::shared_ptr<platform::WindowManager> windowManager() const;
  DesktopWindowService* desktopWindowService() const;
  VpnConnectionStateStore& stateStore() const;
  bool switchInProgress() const;
  std::shared_ptr<UnifiedVpnService> vpnService() const;
  platform::TrayMenu buildMenu();
  void applyStoreState();
  static platform::Task<void> applyMenu(SystemTrayService* self, std::weak_ptr<bool> alive);
  static platform::Task<void> applyStatus(SystemTrayService* self, std::weak_ptr<bool> alive,
                                          const TrayStatus& status);
  static platform::Task<void> runAction(SystemTrayService* self, std::weak_ptr<bool> alive, int action);

  Dependencies deps_;
  std::string language_ = "en";
  bool initialized_ = false;
  const TrayStatus* current_ = &statusFor(VpnConnectionState::disconnected, false);
  std::shared_ptr<platform::SystemTray> trayIcon_;
  platform::ListenerHandle stateListener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo

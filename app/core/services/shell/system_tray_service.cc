#include "core/services/shell/system_tray_service.h"
#include "core/utils/error_text.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/services/foundation/app_service_registry.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "l10n/app_localizations.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"
#include "platform/embedder/nelvo_project.h"

namespace nelvo {

namespace {
constexpr const char* kSystemTrayServiceCategory = "system_tray";
constexpr const char* kRelativeIcon = "assets/vpn/icons/nelvo_logo.png";
enum Action { kShow = 1, kExit = 2, kClick = 3, kRightClick = 4 };

bool defaultFileExists(const std::string& path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) throw std::filesystem::filesystem_error("Cannot check existence of file", path, ec);
  return exists;
}

}  // namespace

SystemTrayService::SystemTrayService(Dependencies dependencies)
    : BaseManagedService("SystemTrayService", ServicePriority::low, ServiceType::of<SystemTrayService>()),
      deps_(std::move(dependencies)) {
  if (!deps_.stateStore) throw std::invalid_argument("The tray needs the connection state store");
}

SystemTrayService::~SystemTrayService() { *alive_ = false; }

std::shared_ptr<platform::SystemTray> SystemTrayService::tray() const {
  if (deps_.tray) return deps_.tray;
  auto tray = platform::EngineBinding::plugin<platform::SystemTray>();
  if (!tray) throw std::runtime_error("system tray plugin is not registered");
  return tray;
}

std::shared_ptr<platform::WindowManager> SystemTrayService::windowManager() const {
  if (deps_.windowManager) return deps_.windowManager;
  auto wm = platform::EngineBinding::plugin<platform::WindowManager>();
  if (!wm) throw std::runtime_error("window manager plugin is not registered");
  return wm;
}

DesktopWindowService* SystemTrayService::desktopWindowService() const {
  return deps_.desktopWindowService ? deps_.desktopWindowService() : nullptr;
}

VpnConnectionStateStore& SystemTrayService::stateStore() const {
  return *deps_.stateStore;
}

bool SystemTrayService::switchInProgress() const {
  return deps_.switchStateStore && deps_.switchStateStore->isInProgress();
}

std::shared_ptr<UnifiedVpnService> SystemTrayService::vpnService() const {
  if (deps_.vpnService) return deps_.vpnService;
  return AppServiceRegistry::tryGetService<UnifiedVpnService>();
}

namespace {
// One row per status the tray shows; statusFor picks the row.
constexpr SystemTrayService::TrayStatus kTrayConnected{"connected",
                                                   [](const AppLocalizations& l) { return l.connected(); }};
constexpr SystemTrayService::TrayStatus kTrayConnecting{"connecting",
                                                    [](const AppLocalizations& l) { return l.connecting(); }};
constexpr SystemTrayService::TrayStatus kTrayDisconnecting{"disconnecting",
                                                       [](const AppLocalizations& l) { return l.disconnecting(); }};
constexpr SystemTrayService::TrayStatus kTrayDisconnected{"disconnected",
                                                      [](const AppLocalizations& l) { return l.disconnected(); }};
// A failed connection: logged as such, shown as disconnected.
constexpr SystemTrayService::TrayStatus kTrayError{"error", [](const AppLocalizations& l) { return l.disconnected(); }};
}  // namespace

const SystemTrayService::TrayStatus& SystemTrayService::statusFor(VpnConnectionState state, bool switching) {
  using S = VpnConnectionState;
  switch (state) {
    case S::preparing:
    case S::waitingConnection:
    case S::connecting:
    case S::authenticating: return kTrayConnecting;
    case S::connected: return kTrayConnected;
    case S::disconnecting: return switching ? kTrayConnecting : kTrayDisconnecting;
    case S::error: return kTrayError;
    case S::disconnected:
    case S::paused:
    case S::unknown: return switching ? kTrayConnecting : kTrayDisconnected;
  }
  return kTrayDisconnected;
}

std::string SystemTrayService::stateWordFor(VpnConnectionState state, bool switching) {
  return statusFor(state, switching).word;
}

std::string SystemTrayService::statusTextFor(VpnConnectionState state, bool switching) {
  return statusTextFor(AppLocalizations::forLocale("en"), state, switching);
}

std::string SystemTrayService::statusTextFor(const AppLocalizations& l, VpnConnectionState state, bool switching) {
  return statusFor(state, switching).text(l);
}

void SystemTrayService::setLanguage(const std::string& code) {
  if (code == language_) return;
  language_ = code;
  if (!initialized_) return;
  platform::spawn(applyMenu(this, alive_));
}

platform::Task<void> SystemTrayService::applyMenu(SystemTrayService* self, std::weak_ptr<bool> alive) {
  if (alive.expired()) co_return;
  try {
    auto tray = self->trayIcon_ ? self->trayIcon_ : self->tray();
    co_await tray->setContextMenu(self->buildMenu());
  } catch (...) {
    // The menu keeps its old language until the next state change sets it again.
  }
}

std::string SystemTrayService::resolveIconPath() const {
  auto exists = deps_.fileExists ? deps_.fileExists : defaultFileExists;
  const std::string exeDir =
      deps_.executableDirectory ? deps_.executableDirectory() : platform::NelvoProject::executableDirectory();
  if (!exeDir.empty()) {
    const std::string bundled = exeDir + "/data/vantor_assets/" + kRelativeIcon;
    std::error_code ec;
    bool found = deps_.fileExists ? deps_.fileExists(bundled) : std::filesystem::exists(bundled, ec);
    if (found) return bundled;
  }
  for (const char* candidate :
       {"/usr/share/pixmaps/nelvovpn.png", "/usr/share/icons/hicolor/256x256/apps/nelvovpn.png",
        "/usr/share/pixmaps/dromaskvpn.png", "/usr/share/icons/hicolor/256x256/apps/dromaskvpn.png"}) {
    if (exists(candidate)) return candidate;
  }
  return kRelativeIcon;
}

platform::TrayMenu SystemTrayService::buildMenu() {
  std::weak_ptr<bool> alive = alive_;
  // Actions run in a later loop turn: the menu they came from may be replaced
  // while they run.
  auto action = [this, alive](int which) {
    return [this, alive, which] { platform::spawn(runAction(this, alive, which)); };
  };
  const AppLocalizations& l = AppLocalizations::forLocale(language_);
  platform::TrayMenu menu;
  menu.push_back(platform::TrayMenuItem::item(l.trayShowApp(), action(kShow)));
  menu.push_back(platform::TrayMenuItem::separator());
  menu.push_back(
      platform::TrayMenuItem::item(l.vpnStatus() + ": " + current_->text(l), nullptr, false));
  menu.push_back(platform::TrayMenuItem::separator());
  menu.push_back(platform::TrayMenuItem::item(l.trayExit(), action(kExit)));
  return menu;
}

platform::Task<void> SystemTrayService::runAction(SystemTrayService* self, std::weak_ptr<bool> alive, int action) {
  if (alive.expired()) co_return;
  switch (action) {
    case kShow: co_await self->showWindowFromTray(); break;
    case kExit: co_await self->exitApplication(); break;
    case kClick: co_await self->handleTrayClick(); break;
    case kRightClick:
      try {
        co_await self->tray()->popUpContextMenu();
      } catch (...) {
        // A menu that cannot pop up is no failure of the tray.
      }
      break;
    default: break;
  }
}

platform::Task<void> SystemTrayService::performInitialization() {
  if (initialized_) co_return;
  std::exception_ptr failure;
  try {
    AppLogger::info("Initializing system tray", kSystemTrayServiceCategory);
    auto tray = this->tray();
    co_await tray->initSystemTray("NelvoVPN", resolveIconPath(), "");
    trayIcon_ = tray;
    try {
      co_await tray->setContextMenu(buildMenu());
    } catch (...) {
      // The icon works without a menu; the next state change sets it again.
    }
    std::weak_ptr<bool> alive = alive_;
    tray->registerEventHandler([this, alive](platform::TrayEvent event) {
      platform::spawn(runAction(this, alive, event == platform::TrayEvent::click ? kClick : kRightClick));
    });
    initialized_ = true;
    try {
      // The icon follows the stage triple; commits of the server, the flags
      // or the counters leave it as it is.
      auto seen = std::make_shared<VpnConnectionSnapshot>(stateStore().snapshot());
      stateListener_ = stateStore().addListener([this, alive, seen] {
        if (!alive.lock() || stateStore().snapshot().sameStageAs(*seen)) return;
        *seen = stateStore().snapshot();
        applyStoreState();
      });
      applyStoreState();
    } catch (...) {
      AppLogger::error("Failed to set up VPN state listener: " + errorText(std::current_exception()), kSystemTrayServiceCategory);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // C++ exceptions carry no stack trace: the line ends after the line feed.
    AppLogger::error("SystemTrayService initialization failed: " + errorText(failure) + "\n", kSystemTrayServiceCategory);
    std::rethrow_exception(failure);
  }
}

void SystemTrayService::applyStoreState() {
  platform::spawn(applyStatus(this, alive_, statusFor(stateStore().snapshot().connectionState, switchInProgress())));
}

platform::Task<void> SystemTrayService::applyStatus(SystemTrayService* self, std::weak_ptr<bool> alive,
                                                    const TrayStatus& status) {
  if (alive.expired()) co_return;
  try {
    co_await self->updateVpnState(status);
  } catch (...) {
    // The tray shows the next state change; a missed one is not an error.
  }
}

platform::Task<void> SystemTrayService::updateVpnState(const TrayStatus& status) {
  if (!initialized_ || &status == current_) co_return;
  current_ = &status;
  std::weak_ptr<bool> alive = alive_;
  try {
    auto tray = trayIcon_ ? trayIcon_ : this->tray();
    co_await tray->setImage(resolveIconPath());
    if (alive.expired()) co_return;
    try {
      co_await tray->setContextMenu(buildMenu());
    } catch (...) {
      // The icon is updated; the menu follows on the next state change.
    }
    if (alive.expired()) co_return;
    co_await tray->setToolTip("");
    AppLogger::info(std::string("System tray updated to ") + status.word, kSystemTrayServiceCategory);
  } catch (...) {
    AppLogger::error("Failed to update system tray: " + errorText(std::current_exception()), kSystemTrayServiceCategory);
  }
}

platform::Task<void> SystemTrayService::minimizeToTray() {
  try {
    auto wm = windowManager();
    co_await wm->hide();
    co_await wm->setSkipTaskbar(true);
  } catch (...) {
    // The window stays as it is, which the user sees.
  }
  co_await showNotification();
}

platform::Task<void> SystemTrayService::showNotification() {
  if (!initialized_) co_return;
  try {
    if (trayIcon_) co_await trayIcon_->setToolTip("");
    AppLogger::info(
        "Tray notification: NelvoVPN - Application minimized to system tray. Click the tray icon to restore.",
        kSystemTrayServiceCategory);
  } catch (...) {
    // The tooltip is cosmetic.
  }
}

platform::Task<void> SystemTrayService::handleTrayClick() {
  std::weak_ptr<bool> alive = alive_;
  try {
    bool visible = co_await windowManager()->isVisible();
    if (alive.expired()) co_return;
    if (visible) co_await minimizeToTray();
    else co_await showWindowFromTray();
  } catch (...) {
    // A click that cannot reach the window changes nothing.
  }
}

platform::Task<void> SystemTrayService::showWindowFromTray() {
  try {
    if (DesktopWindowService* window = desktopWindowService()) co_await window->showMainWindowFromTray();
  } catch (...) {
    // The window stays hidden; the user can click the tray again.
  }
}

platform::Task<void> SystemTrayService::exitApplication() {
  std::weak_ptr<bool> alive = alive_;
  try {
    if (auto vpn = vpnService()) {
      bool connected = false;
      try {
        connected = co_await vpn->isActuallyConnected();
      } catch (...) {
        // Unknown state: the runtime state below decides.
      }
      const auto& runtime = vpn->runtimeState();
      if (connected || runtime.connectionState == VpnConnectionState::connected || runtime.isConnecting) {
        std::optional<std::string> origin = "system_tray_exit";
        co_await vpn->disconnectVpn(true, std::move(origin));
      }
    }
  } catch (...) {
    // Exit goes on even when the tunnel cannot be stopped cleanly.
  }
  if (alive.expired()) co_return;
  if (deps_.endSessionLease) {
    // The process ends right after the disposal: an end message still on
    // its way would be lost and the service would keep a ghost session.
    platform::Task<void> ending = deps_.endSessionLease("system_tray_exit");
    auto ended = co_await platform::attempt(std::move(ending));
    (void)ended;  // a lease that cannot be ended never keeps the program open
    if (alive.expired()) co_return;
  }
  try {
    if (deps_.disposeServices) co_await deps_.disposeServices();
    else co_await AppServiceRegistry::dispose();
  } catch (...) {
    // Exit goes on even when a service fails to dispose.
  }
  if (alive.expired()) co_return;
  try {
    co_await windowManager()->destroy();
  } catch (...) {
    // The window may already be gone; the process ends anyway.
  }
  if (alive.expired()) co_return;
  if (deps_.exitProcess) deps_.exitProcess(0);
  else std::exit(0);
}

platform::Task<void> SystemTrayService::performDisposal() {
  stateListener_.reset();
  if (!initialized_) co_return;
  if (!trayIcon_) {
    initialized_ = false;
    co_return;
  }
  try {
    co_await trayIcon_->destroy();
    trayIcon_.reset();
    initialized_ = false;
  } catch (...) {
    // The icon may already be gone; it is dropped with the process.
  }
}

}  // namespace nelvo

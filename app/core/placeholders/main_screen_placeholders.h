#pragma once
// TEMPORARY stand-ins for the neighbours of the main screen that do not exist
// yet: its connect service, the notices inbox's pending count and the pages the main screen opens by route.
// Each carries the name of the real type it stands for and goes when that
// type lands.
#include <functional>
#include <optional>
#include <string>

#include "core/services/server_list_store.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {
class AppLocalizations;
class MainScreenServerCoordinator;
class MainScreenStateProvider;
class UnifiedVpnService;
}  // namespace nelvo

namespace nelvo::placeholders {

// The outcome of a connect preflight.
struct PlaceholderConnectPreflightResult {
  enum class Kind { ready, joinedInFlight, notReady };
  Kind kind = Kind::notReady;
  std::string message;
};

// MainScreenConnectService: selects a usable server and hands it to the VPN
// service with the current session; every failure ends in the screen's error
// dialog.
class PlaceholderMainScreenConnectService {
 public:
  struct Hooks {
    MainScreenServerCoordinator* coordinator = nullptr;
    std::function<MainScreenStateProvider&()> provider;
    std::function<void(const std::string&)> showErrorDialog;
    std::function<void()> openPicker;
    std::function<const AppLocalizations&()> l10n;
    std::weak_ptr<UnifiedVpnService> vpn;
  };
  explicit PlaceholderMainScreenConnectService(Hooks hooks);

  platform::Task<void> connectToVpn(bool skipPreflight = false, VpnServerRow preferredServer = nullptr);
  platform::Task<PlaceholderConnectPreflightResult> ensureReadyForConnect(bool manageConnectUi);
  platform::Task<void> resolveConnectPreflightFailure(PlaceholderConnectPreflightResult result);

  // Connects started so far (tests of the callers).
  static int connectCount();

 private:
  static platform::Task<void> connect(std::shared_ptr<Hooks> hooks, VpnServerRow preferred);
  std::shared_ptr<Hooks> hooks_;
};

// AppNotificationsService: the number of pending notices of the inbox.
class PlaceholderAppNotificationsService {
 public:
  static PlaceholderAppNotificationsService& instance();
  platform::Task<int> pendingCount(const AppLocalizations& l);
  void setPendingCountForTesting(int count) { pending_ = count; }
  int reads() const { return reads_; }

 private:
  int pending_ = 0;
  int reads_ = 0;
};

// The pages the main screen opens; each a titled page named after the real
// screen (SettingsScreen, ReferralsSettingsScreen, LogsScreen,
// NotificationsScreen, SupportTicketsScreen, SupportTicketDetailScreen).
Gtk::Widget* makePlaceholderSettingsScreen();
Gtk::Widget* makePlaceholderReferralsSettingsScreen();
Gtk::Widget* makePlaceholderLogsScreen();
Gtk::Widget* makePlaceholderNotificationsScreen();
Gtk::Widget* makePlaceholderSupportTicketsScreen(std::optional<std::string> message);
Gtk::Widget* makePlaceholderSupportTicketDetailScreen(const std::string& ticketId);

}  // namespace nelvo::placeholders

#pragma once
// Turns a connect request of the main screen into one call of
// ConnectFacade.connectStandard, with what the user sees around it: the
// refusals that keep a second connect from starting, the preflight (update
// block, sign-in, tunnel readiness, a usable server), the connecting
// presentation shown at once and for at least 600 ms, one try of another
// server when the chosen one has left the catalogue, and the failure texts.
//
// One instance per main screen. The running requests keep what they need in
// a shared state, so a request still running when the screen goes ends
// without touching it (the mounted check says so).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/models/vpn_auth_failure.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "ui/screens/main_screen/connect_preflight_coordinator.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AuthService;
class MainScreenServerCoordinator;
class MainScreenStateProvider;
class ServerManagerOperations;
class UnifiedLockService;
class UnifiedVpnService;

class MainScreenConnectService {
 public:
  // The connecting presentation stays at least this long after its paint.
  static constexpr platform::Millis kMinimumIntent{600};
  static constexpr platform::Millis kFailoverNotice{3000};

  struct Dependencies {
    // The screen: texts, dialogs and the snack bar (may be null in tests).
    Gtk::Widget* context = nullptr;
    // Whether the screen is still there (always, when empty).
    std::function<bool()> mounted;
    std::function<MainScreenStateProvider&()> provider;
    MainScreenServerCoordinator* coordinator = nullptr;
    std::function<void(const std::string&)> showErrorDialog;
    // Opens the server picker with its defaults.
    std::function<void()> openServerPicker;
    // Clears the snack bars and shows `text` floating for `duration`; the
    // root overlay of `context` when empty.
    std::function<void(const std::string& text, platform::Millis duration)> showSnackBar;
    std::shared_ptr<UnifiedVpnService> vpnService;
    // The process-wide ones when null.
    ServerManagerOperations* serverManager = nullptr;
    UnifiedLockService* locks = nullptr;
    AuthService* auth = nullptr;
    ServerListStore* store = nullptr;
  };

  explicit MainScreenConnectService(Dependencies dependencies);
  ~MainScreenConnectService();
  MainScreenConnectService(const MainScreenConnectService&) = delete;
  MainScreenConnectService& operator=(const MainScreenConnectService&) = delete;

  // `preferredServer`: connect to it instead of the selection.
  platform::Task<void> connectToVpn(VpnServerRow preferredServer = nullptr, bool skipPreConnectAd = false,
                                    bool skipPreflight = false);
  // The preflight, single-flight. With `manageConnectUi` the connecting
  // presentation and its messages are painted even when one is shown.
  platform::Task<ConnectPreflightResult> ensureReadyForConnect(bool manageConnectUi = false);
  // Acts on a result that is neither ready nor joined.
  platform::Task<void> resolveConnectPreflightFailure(ConnectPreflightResult result);

  bool connectInProgress() const;
  bool catalogFailoverActive() const;

 private:
  struct State;
  using Shared = std::shared_ptr<State>;
  static platform::Task<void> connect(Shared s, VpnServerRow preferred, bool skipAd, bool skipPreflight);
  static platform::Task<void> run(Shared s, VpnServerRow preferred, bool skipAd, bool skipPreflight);
  static platform::Task<void> handleFailure(Shared s, std::exception_ptr error, VpnServerRow server, bool raised);
  static platform::Task<bool> handleCatalogUnavailableLease(Shared s, std::exception_ptr error, VpnServerRow server);
  static platform::Task<void> abort(Shared s, std::optional<VpnAuthFailure> capturedFailure = std::nullopt,
                                    std::optional<std::string> message = std::nullopt, bool showAuthFailure = false);
  static platform::Task<void> paintIntent(Shared s, std::string message);
  static platform::Task<void> clearIntent(Shared s);
  static platform::Task<ConnectPreflightResult> preflight(Shared s, bool manageConnectUi);
  static platform::Task<bool> ensureConnectAuth(Shared s);
  static platform::Task<void> resolveFailure(Shared s, ConnectPreflightResult result);
  static platform::Task<void> showAuthFailure(Shared s, std::optional<VpnAuthFailure> failure);
  static platform::Task<void> reconnect(Shared s);
  static std::optional<std::string> connectErrorText(const Shared& s, std::exception_ptr error);

  Shared state_;
  platform::AliveScope alive_;
};

}  // namespace nelvo

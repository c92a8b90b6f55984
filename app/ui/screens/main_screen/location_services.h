#pragma once
// Keeps the main screen's location facts (label, address text, flag address,
// country code) in step with the VPN and publishes them to the main screen's
// state provider. Outside a tunnel they describe the public address as the
// public location service sees it, and the last good place is remembered for
// the whole process; while a tunnel is up they describe the VPN server
// ("Protected"); while a tunnel or a switch is being set up they read
// "Connecting to" and the target country. Every label and address word goes
// through one localiser, so the published texts are in the user's language.
//
// Lives as long as the main screen; every display change waits for the
// screen's first frame and is applied after the frame through the deferred
// update the screen hands in.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/models/vpn_server.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;
class MainScreenStateProvider;
class UnifiedLockService;
class UnifiedVpnService;
class VpnConnectionStateStore;

class LocationServices {
 public:
  // Exactly the keys "ip", "city", "country" and "countryCode".
  using LocationRecord = std::map<std::string, std::string>;
  // Applies a change after the current frame, only while the screen is
  // shown, then notifies the provider's listeners.
  using DeferredUpdate = std::function<void(std::function<void()> change)>;

  // What is read of the unified VPN service.
  struct VpnReadings {
    // The connection state of the readings (the store's; a test may give another).
    std::function<VpnConnectionState()> connectionState;
    // The server of the running tunnel.
    std::function<std::optional<Server>()> connectedServer;
    // The origin of the last disconnect ("user", "user_cancel", "system_tray_exit", ...).
    std::function<std::optional<std::string>()> lastOrigin;
    // Server id and name of the service's current state.
    std::function<std::optional<std::string>()> currentServerId;
    std::function<std::optional<std::string>()> currentServerName;
    // The first synchronisation with the engine has finished.
    std::function<bool()> initialSyncDone;
    // The target of the switch the connection layer is running.
    std::function<std::optional<std::string>()> switchTargetServerId;
  };
  // The readings of the connection state `store` holds (it outlives the
  // readings).
  static VpnReadings readingsOf(const VpnConnectionStateStore& store);

  LocationServices(UnifiedLockService& locks, Gtk::Widget& context, MainScreenStateProvider& provider,
                   VpnReadings vpn, DeferredUpdate deferredUpdate);
  ~LocationServices();
  LocationServices(const LocationServices&) = delete;
  LocationServices& operator=(const LocationServices&) = delete;

  // The deferred update of a screen: after `screen`'s next frame, while it
  // exists, apply the change and notify `provider`.
  static DeferredUpdate deferredUpdateFor(Gtk::Widget& screen, MainScreenStateProvider& provider);

  // Refresh by the current state; never fails.
  platform::Task<void> getCurrentLocation();
  void dispose();
  std::optional<std::string> pendingTargetServerId() const;
  bool isSwitchGatingLocation(std::optional<VpnConnectionState> connectionState = std::nullopt) const;

  const LocationRecord& currentLocation() const { return currentLocation_; }
  bool loading() const { return loading_; }
  bool ready() const { return ready_; }

  // The class-wide cache of the user's own place; kept for the process.
  static const std::string& cachedUserLocation();
  static void clearCacheForTesting();

  static constexpr platform::Millis kRefetchAfterUserDisconnect{1500};
  static constexpr platform::Millis kInitializationPoll{100};
  static constexpr int kInitializationPolls = 50;

  // Group LocationServicesDisplay.
  void updateLocationDisplay(const LocationRecord& record);
  void updateLocationFromServer(const Server& server);
  void updateLocationFromServerName(const std::string& serverName);
  void updateConnectingToTargetCountry(const std::string& countryCode, const std::string& country);
  static Server convertVpnServerToCoreServer(const VpnServer& server);
  static std::string inferCountryCodeFromServerName(const std::string& serverName);

  // Group LocationServicesLocalization.
  const AppLocalizations& l10n() const;
  std::string localizedIp(const std::string& ip) const;
  std::string localizedCountry(const std::string& country) const;
  std::string localizedCity(const std::string& city) const;
  static std::string repairedCache(const std::string& text);

  // Group LocationServicesVpnState.
  void handleConnectionStateChange(VpnConnectionState state);
  void showVpnServerLocation();

 private:
  // Group LocationServicesListeners.
  void initLocationListener();
  void initVpnStateListener();
  void initSwitchEventSubscriptions();
  void onLocationUpdate(const std::map<std::string, std::string>& update);
  // Group LocationServicesFetch.
  platform::Task<void> waitForVpnInitializationAndRestoreCache();

  VpnConnectionState state() const;
  bool isConnected() const;
  std::optional<std::string> lastOrigin() const;
  bool userOrigin() const;
  // Algorithm "switch target": true when a target was shown.
  bool showSwitchTarget();
  void showSwitchTargetOrConnecting();
  void afterNextFrame(std::function<void()> callback);
  void startFetch();

  UnifiedLockService& locks_;
  Gtk::Widget& context_;
  MainScreenStateProvider& provider_;
  VpnReadings vpn_;
  DeferredUpdate deferredUpdate_;

  LocationRecord currentLocation_;
  bool loading_ = false;
  bool ready_ = false;

  platform::Subscription locationSubscription_;
  platform::Subscription vpnStateSubscription_;
  platform::Subscription switchStartedSubscription_;
  platform::Subscription switchCompletedSubscription_;
  platform::Subscription selectionSubscription_;
  // The target of the last switch-started event not yet completed.
  std::optional<std::string> startedTargetId_;
  platform::Timer refetch_;
  platform::AliveScope alive_;
};

}  // namespace nelvo

#pragma once
// The main screen's listener to the rest of the application. While the home
// screen lives it opens the screens that navigation requests name, serves
// server-selection and list-refresh requests, keeps the pulse, the location
// lookup, the switch display and the traffic in step with the VPN events,
// and runs the post-connect step after a successful connection. The
// connection state comes from the state store alone: each stage the store
// announces is one stage change here, also when the stage did not move.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/events/app_events.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AnimationManager;
class LocationServices;
class MainScreenServerCoordinator;
class MainScreenStateProvider;
class UnifiedLockService;
class VpnConnectionStateStore;
struct LockEvent;
struct VpnConnectionSnapshot;

class MainScreenEventCoordinator {
 public:
  struct Dependencies {
    std::function<bool()> mounted;
    Gtk::Widget* context = nullptr;
    UnifiedLockService* locks = nullptr;
    // The connection state; the application's store when none.
    VpnConnectionStateStore* connection = nullptr;
    AnimationManager* animationManager = nullptr;
    // May be absent.
    LocationServices* locationServices = nullptr;
    MainScreenServerCoordinator* coordinator = nullptr;
    std::function<MainScreenStateProvider&()> provider;
    std::function<VpnStage()> stage;
    // The runtime connection state is connected.
    std::function<bool()> runtimeConnected;
    std::function<bool()> isServerSwitchInProgress;
    std::function<void(bool)> setServerSwitchInProgress;
    std::function<void(bool focusSearch, bool openFavorites)> showServerSelectionBottomSheet;
    std::function<void(VpnServerRow)> handleServerSelection;
    std::function<void()> loadServerList;
  };

  static constexpr std::chrono::milliseconds kFirstPromptDelay{900};
  static constexpr std::chrono::milliseconds kNextPromptDelay{400};

  explicit MainScreenEventCoordinator(Dependencies dependencies);
  ~MainScreenEventCoordinator();

  void setup();
  void dispose();

  // A ticket id taken from a link: trimmed, 1 to 128 characters, no control
  // characters and not "." or ".."; none otherwise.
  static std::optional<std::string> usableTicketId(const EventMap& parameters);

  void handleNavigationEvent(const NavigationRequestEvent& event);
  void handleServerSelectionEvent(const ServerSelectionRequestEvent& event);
  void handleServerListRefreshEvent(const ServerListRefreshRequestEvent& event);
  // A stage the store announced.
  void handleStageChange(VpnStage previousStage, VpnStage stage);
  void handleConnectionMetricsEvent(const ConnectionMetricsEvent& event);
  void handleServerSwitchStartedEvent(const VpnServerSwitchStartedEvent& event);
  void handleServerSwitchCompletedEvent(const VpnServerSwitchCompletedEvent& event);
  void handleVpnConnectionCompletedEvent(const VpnConnectionCompletedEvent& event);
  void _maybeRunPostConnectPrompt();

  bool postConnectRunning() const { return postConnectRunning_; }
  const std::optional<std::chrono::steady_clock::time_point>& switchStartTime() const { return switchStart_; }

 private:
  void onEvent(const AppEvent& event);
  void onLockEvent(const LockEvent& event);
  void onStageAnnounced(const VpnConnectionSnapshot& snapshot);
  void clearMessages(bool removeBanner);
  void refreshLocation();
  static platform::Task<void> postConnect(MainScreenEventCoordinator* self, platform::AliveToken alive);

  Dependencies d_;
  std::optional<std::chrono::steady_clock::time_point> switchStart_;
  bool postConnectRunning_ = false;
  platform::Subscription events_;
  platform::Subscription lockEvents_;
  platform::Subscription stageSubscription_;
  platform::AliveScope alive_;
};

}  // namespace nelvo

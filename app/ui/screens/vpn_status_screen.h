#pragma once
// The "VPN Status & Control" page: the tunnel's state, country, running time,
// traffic and last error on one card, a way to re-synchronise the state with
// the engine and to force the tunnel down, the privacy check card and the
// troubleshooting place. Opened from the settings page without arguments.
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AppEventBus;
class LeakDetectionService;
class VpnConnectionStateStore;
struct VpnConnectionSnapshot;
class PremiumSettingsScaffold;
class UnifiedLockService;
class UnifiedVpnService;
class VpnStatusRefreshIcon;
class VpnStatusTroubleshootingSection;

struct VpnStatusScreenServices {
  std::shared_ptr<UnifiedVpnService> vpn;
  UnifiedLockService* locks = nullptr;
  AppEventBus* bus = nullptr;
  std::function<void()> selectionHaptic;
  // The forced teardown; empty: the VPN service's forceDisconnect.
  std::function<platform::Task<void>()> forceDisconnect;
  // The tunnel details; empty: a new TunnelDetailsService's answer.
  std::function<platform::Task<std::optional<nlohmann::json>>()> tunnelDetails;
  // The leak tests and the connection state their card follows; without
  // them the page has no privacy check card.
  LeakDetectionService* leak = nullptr;
  VpnConnectionStateStore* connection = nullptr;

  static VpnStatusScreenServices fromProcess();
};

class VpnStatusScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "VpnStatusScreen";
  static constexpr const char* kRouteName = "vpn_status";
  static constexpr const char* kBarRefreshName = "vpn_status_bar_refresh";
  static constexpr const char* kScrollerName = "vpn_status_scroller";
  static constexpr const char* kPrivacyCheckSlotName = "privacy_check_slot";
  // A synchronisation that finished less than this long ago is not repeated.
  static constexpr platform::Millis kSyncPause{1000};
  static constexpr platform::Millis kRefreshTurnDuration{700};
  static constexpr platform::Millis kScrollDelay{240};
  static constexpr platform::Millis kScrollDuration{320};
  static constexpr double kScrollAlignment = 0.04;

  VpnStatusScreen(Gtk::Widget& context, VpnStatusScreenServices services);

  // The empty place between the overview card and the troubleshooting
  // section where the privacy check card goes.
  Gtk::Box& privacyCheckSlot() { return *privacyCheckSlot_; }

  // What the bar's and the card's Refresh run: one more turn of the bar's
  // icon, a safe synchronisation, then a metrics refresh.
  void handleSync();
  // Asks before forcing the tunnel down.
  void confirmForceDisconnect();

  bool started() const { return started_; }
  bool syncRunning() const { return syncRunning_; }
  int refreshTurns() const { return refreshTurns_; }
  // The bar icon's turns now (moves towards refreshTurns()).
  double refreshIconTurns() const;
  bool refreshIconTurning() const;
  std::int64_t bytesIn() const { return bytesIn_; }
  std::int64_t bytesOut() const { return bytesOut_; }
  bool troubleshootingEngaged() const { return troubleshootingEngaged_; }
  bool troubleshootingExpanded() const { return troubleshootingExpanded_; }
  int troubleshootingEngagements() const { return engagements_; }
  int tunnelDetailRequests() const { return tunnelDetailRequests_; }
  VpnStatusTroubleshootingSection& troubleshootingSection() { return *troubleshooting_; }

  struct Flows;

 private:
  friend struct Flows;
  void start();
  void rebuild();
  void onVpnServiceChanged();
  void maybeAutoOpenTroubleshooting();
  bool shouldAutoOpenTroubleshooting() const;
  void engageTroubleshooting();
  void scrollToTroubleshooting();
  void animateScrollToTroubleshooting();
  void loadTunnelDetails();
  void ensureTunnelDetailsLoaded();
  void refreshTunnelDetails();
  void clearTunnelDetails();
  bool sessionActive() const;
  void copyCounters();
  // The connection state the page follows (the application's store when none was given).
  const VpnConnectionSnapshot& connection() const;

  std::shared_ptr<VpnStatusScreenServices> services_;
  PremiumSettingsScaffold* scaffold_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Box* overviewSlot_ = nullptr;
  Gtk::Box* privacyCheckSlot_ = nullptr;
  VpnStatusTroubleshootingSection* troubleshooting_ = nullptr;
  VpnStatusRefreshIcon* refreshIcon_ = nullptr;
  Gtk::Widget* barRefresh_ = nullptr;

  bool started_ = false;
  bool syncRunning_ = false;
  std::optional<platform::Millis> lastSyncAt_;
  int refreshTurns_ = 0;
  std::int64_t bytesIn_ = 0;
  std::int64_t bytesOut_ = 0;
  bool tunnelDetailsLoading_ = false;
  std::optional<std::optional<nlohmann::json>> tunnelDetails_;  // outer: a request ended
  bool troubleshootingEngaged_ = false;
  bool troubleshootingExpanded_ = false;
  int engagements_ = 0;
  int tunnelDetailRequests_ = 0;
  std::unique_ptr<platform::AnimationController> scrollAnimation_;
  platform::ListenerHandle scrollListener_;
  double scrollFrom_ = 0;
  double scrollTo_ = 0;
};

Gtk::Widget* makeVpnStatusScreen();

}  // namespace nelvo

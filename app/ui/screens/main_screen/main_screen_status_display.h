#pragma once
// What the centre of the main screen says: which of the three overlay forms
// is shown, its title and subtitle for every stage and intent, and the data
// of the location row. Everything here is a pure function of one input
// snapshot that the screen gathers when it builds the home view, so every
// row of the table can be checked without a window.
#include <functional>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/models/vpn_server.h"
#include "core/services/vpn/vpn_connection_state.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;
struct ConnectionDurationFeed;

// Everything the status display reads, taken at one moment.
struct MainScreenStatusInput {
  // The provider's predicates.
  bool connectIntent = false;
  bool disconnectIntent = false;
  bool switchDisplay = false;
  bool presentationTransition = false;
  bool connectUiIntent = false;
  // The connection state store's snapshot: the title reads these.
  VpnStage snapshotStage = VpnStage::disconnected;
  bool snapshotConnected = false;
  // The VPN service's runtime state: the form and the subtitle read these.
  VpnStage runtimeStage = VpnStage::disconnected;
  bool runtimeConnected = false;
  bool runtimeConnecting = false;
  bool runtimeDisconnecting = false;
  bool hasEverConnected = false;
  // Loading keys: "vpn_sync" and "connection" ("" when no message is set).
  bool vpnSyncLoading = false;
  std::string vpnSyncMessage;
  std::string connectionLoadingMessage;
  // Switch store and operation locks, only read.
  bool switchInProgress = false;
  bool connectLockHeld = false;
  bool disconnectLockHeld = false;
  // The screen's display server, else the service's connected server.
  std::optional<Server> displayServer;
};

enum class StatusOverlayForm { connected, idle, status };

// The overlay's words: the connected form adds the running clock itself.
struct StatusOverlayChoice {
  StatusOverlayForm form = StatusOverlayForm::status;
  std::string title;
  std::optional<std::string> subtitle;
  bool operator==(const StatusOverlayChoice&) const = default;
};

struct LocationInfo {
  std::string label;
  std::optional<VpnServer> catalogueRow;
  std::optional<Server> displayServer;
  std::string countryCode;
};

class MainScreenStatusDisplay {
 public:
  // The title line of the status form (the stage is the snapshot's).
  static std::string getStatusText(const MainScreenStatusInput& in, const AppLocalizations& l);
  // The subtitle for a stage (the runtime one), or none.
  static std::optional<std::string> _statusSubtitle(VpnStage stage, bool connectIntent, bool switchDisplay,
                                                    const std::optional<Server>& displayServer,
                                                    bool hasEverConnected, const AppLocalizations& l);
  // Which form the overlay takes, with its title and subtitle.
  static StatusOverlayChoice chooseOverlay(const MainScreenStatusInput& in, const AppLocalizations& l);
  // The location row's data, or none when there is nothing to name.
  static std::optional<LocationInfo> _resolveLocationInfo(const std::optional<Server>& displayServer,
                                                          const std::optional<VpnServer>& catalogueRow,
                                                          const std::string& providerCountryCode,
                                                          const AppLocalizations& l);
  // The label the location row shows: the info's, else "Choose a server".
  static std::string locationLabel(const std::optional<LocationInfo>& info, const AppLocalizations& l);
  // The overlay element of the chosen form (managed): the status overlay, or
  // in the connected form one that follows the connection clock of `clock`.
  static Gtk::Widget* buildVpnStatusOverlay(const Gtk::Widget& context, const MainScreenStatusInput& in,
                                            const std::optional<LocationInfo>& location,
                                            std::function<void()> onLocationTap, const ConnectionDurationFeed& clock,
                                            const AppLocalizations& l);
};

}  // namespace nelvo

#include "ui/screens/main_screen/main_screen_status_display.h"

#include "core/providers/main_screen_state_provider.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "ui/widgets/vpn_connected_status_overlay.h"

namespace nelvo {

namespace {

bool isConnectingStage(const std::string& stage) { return MainScreenStateProvider::isConnectingState(stage); }

std::string serverLabel(const Server& server, const AppLocalizations& l) {
  if (!server.country.empty()) return server.country;
  if (!server.name.empty()) return server.name;
  if (server.city && !server.city->empty()) return *server.city;
  return l.server();
}

}  // namespace

std::string MainScreenStatusDisplay::getStatusText(const MainScreenStatusInput& in, const AppLocalizations& l) {
  const std::string& stage = in.snapshotStage;
  if (in.vpnSyncLoading) return in.vpnSyncMessage.empty() ? l.checkingVpnStatus() : in.vpnSyncMessage;
  if (in.switchDisplay) return l.switchingGeneric();
  if (stage == "connected" || in.snapshotConnected) return l.connected();
  if (in.disconnectIntent) return l.disconnecting();
  if (isConnectingStage(stage)) {
    if (!in.connectIntent || stage == "reconnect") return l.reconnecting();
    if (stage == "authenticating") return l.authenticating();
    if (stage == "wait_connection") return l.waitingForConnection();
    if (stage == "prepare") return l.preparing();
    return l.connecting();
  }
  if (!in.connectIntent) {
    if (stage == "error") return l.connectionFailed();
    if (stage == "paused") return l.paused();
    if (stage == "no_connection") return l.noConnection();
    return l.disconnected();
  }
  if (stage == "disconnected" || stage == "no_connection") {
    std::string message = text::trim(in.connectionLoadingMessage);
    if (!message.empty()) return message;
  }
  return l.connecting();
}

std::optional<std::string> MainScreenStatusDisplay::_statusSubtitle(const std::string& stage, bool connectIntent,
                                                                    bool switchDisplay,
                                                                    const std::optional<Server>& displayServer,
                                                                    bool hasEverConnected,
                                                                    const AppLocalizations& l) {
  if (switchDisplay) return l.switchingServers();
  if (connectIntent && stage != "disconnecting") {
    if (stage == "disconnected" || stage == "no_connection") return l.preparingSecureTunnel();
    if (displayServer) return l.reconnectingTo(serverLabel(*displayServer, l));
    return stage == "connected" ? l.switchingServers() : l.hangTight();
  }
  if (stage == "prepare") return l.preparingSecureTunnel();
  if (stage == "authenticating") return l.verifyingCredentials();
  if (stage == "wait_connection") return l.ensureInternetWorking();
  if (stage == "connecting" || stage == "reconnect") return l.reconnecting();
  if (stage == "disconnecting") return l.trafficReturnsAfterDisconnect();
  if (stage == "error") return l.tryAgainOrChooseServer();
  if (stage == "no_connection") return l.checkNetworkAndRetry();
  if (stage == "disconnected") return hasEverConnected ? l.tapToConnectDragServers() : l.tapToChooseLocation();
  return std::nullopt;
}

StatusOverlayChoice MainScreenStatusDisplay::chooseOverlay(const MainScreenStatusInput& in, const AppLocalizations& l) {
  const std::string& stage = in.runtimeStage;
  const bool busy =
      in.connectIntent || in.disconnectIntent || in.runtimeConnecting || in.switchDisplay || in.switchInProgress;
  if ((stage == "connected" || in.runtimeConnected) && !in.connectIntent)
    return {StatusOverlayForm::connected, l.secureConnection(), std::nullopt};
  const bool quiet = !(in.connectIntent || in.disconnectIntent || busy || in.switchDisplay ||
                       in.presentationTransition || in.connectUiIntent || in.connectLockHeld ||
                       in.disconnectLockHeld || in.runtimeConnecting || in.runtimeDisconnecting);
  if ((stage == "disconnected" || stage == "denied") && quiet)
    return {StatusOverlayForm::idle, in.hasEverConnected ? l.tapToConnect() : l.chooseAServer(), std::nullopt};
  return {StatusOverlayForm::status, getStatusText(in, l),
          _statusSubtitle(stage, in.connectIntent, in.switchDisplay, in.displayServer, in.hasEverConnected, l)};
}

std::optional<LocationInfo> MainScreenStatusDisplay::_resolveLocationInfo(
    const std::optional<Server>& displayServer, const std::optional<VpnServer>& catalogueRow,
    const std::string& providerCountryCode, const AppLocalizations& l) {
  std::string label;
  if (displayServer && !displayServer->country.empty())
    label = displayServer->country;
  else if (catalogueRow)
    label = catalogueRow->country;

  std::string code;
  if (displayServer && displayServer->countryCode)
    code = *displayServer->countryCode;
  else if (catalogueRow && catalogueRow->countryCode)
    code = *catalogueRow->countryCode;
  else
    code = providerCountryCode;

  if (label.empty() && (code.empty() || text::lower(code) == "xx") && !displayServer && !catalogueRow)
    return std::nullopt;
  return LocationInfo{label.empty() ? l.chooseAServer() : label, catalogueRow, displayServer, code};
}

std::string MainScreenStatusDisplay::locationLabel(const std::optional<LocationInfo>& info, const AppLocalizations& l) {
  return info ? info->label : l.chooseAServer();
}

Gtk::Widget* MainScreenStatusDisplay::buildVpnStatusOverlay(const Gtk::Widget& context,
                                                            const MainScreenStatusInput& in,
                                                            const std::optional<LocationInfo>& location,
                                                            std::function<void()> onLocationTap,
                                                            const ConnectionDurationFeed& clock,
                                                            const AppLocalizations& l) {
  const StatusOverlayChoice choice = chooseOverlay(in, l);
  VpnStatusOverlayFields fields;
  fields.title = choice.title;
  fields.subtitle = choice.subtitle;
  fields.locationLabel = locationLabel(location, l);
  if (location) {
    fields.catalogueServer = location->catalogueRow;
    fields.connectionServer = location->displayServer;
    fields.countryCode = location->countryCode;
  }
  fields.onLocationTap = std::move(onLocationTap);
  if (choice.form == StatusOverlayForm::connected)
    return Gtk::make_managed<VpnConnectedStatusOverlay>(context, std::move(fields), clock);
  return Gtk::make_managed<VpnStatusOverlay>(context, std::move(fields));
}

}  // namespace nelvo

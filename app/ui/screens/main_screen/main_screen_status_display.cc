/*
 * Turns one input snapshot into the words and form of the status overlay and the data of its
 * location row. chooseOverlay picks the form from the runtime stage and, for the status form,
 * takes the title from the snapshot stage and the subtitle from the runtime stage, so the two
 * lines can briefly describe different stages. Tests run from the strongest claim to the weakest
 * and the first match wins, which makes their order part of the behaviour. buildVpnStatusOverlay
 * then puts the chosen words and the resolved location into a widget.
 */
#include "ui/screens/main_screen/main_screen_status_display.h"

#include "core/providers/main_screen_state_provider.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "ui/widgets/vpn_connected_status_overlay.h"

namespace nelvo {

namespace {

// Takes the first non-empty of country, name and city, so a server with only a city set is shown
// by that city; the generic word is the last resort.
std::string serverLabel(const Server& server, const AppLocalizations& l) {
  if (!server.country.empty()) return server.country;
  if (!server.name.empty()) return server.name;
  if (server.city && !server.city->empty()) return *server.city;
  return l.server();
}

// The title of a stage the engine is still setting up, asked for by the user.
std::string connectingTitle(VpnStage stage, const AppLocalizations& l) {
  // Stages without wording of their own, such as connecting, share the general title. The
  // reconnect stage does not get this far, as getStatusText answers it first.
  switch (stage) {
    case VpnStage::authenticating: return l.authenticating();
    case VpnStage::waitConnection: return l.waitingForConnection();
    case VpnStage::prepare: return l.preparing();
    default: return l.connecting();
  }
}

// The title of a stage with no tunnel and no connect asked for.
std::string restingTitle(VpnStage stage, const AppLocalizations& l) {
  // Any other stage reads as disconnected here, including disconnecting when neither intent is
  // set.
  switch (stage) {
    case VpnStage::error: return l.connectionFailed();
    case VpnStage::paused: return l.paused();
    case VpnStage::noConnection: return l.noConnection();
    default: return l.disconnected();
  }
}

// The subtitle of a stage when no connect is asked for; none for the others.
std::optional<std::string> stageSubtitle(VpnStage stage, bool hasEverConnected, const AppLocalizations& l) {
  switch (stage) {
    case VpnStage::prepare: return l.preparingSecureTunnel();
    case VpnStage::authenticating: return l.verifyingCredentials();
    case VpnStage::waitConnection: return l.ensureInternetWorking();
    // Without a connect intent, a tunnel being set up is described as coming back, so both stages
    // share one text.
    case VpnStage::connecting:
    case VpnStage::reconnect: return l.reconnecting();
    case VpnStage::disconnecting: return l.trafficReturnsAfterDisconnect();
    case VpnStage::error: return l.tryAgainOrChooseServer();
    case VpnStage::noConnection: return l.checkNetworkAndRetry();
    // Someone who has connected before gets the hint about tapping and dragging; a first-time user
    // is pointed to choosing a location.
    case VpnStage::disconnected: return hasEverConnected ? l.tapToConnectDragServers() : l.tapToChooseLocation();
    default: return std::nullopt;
  }
}

// Error, paused and denied are not counted here, so with a connect intent they get other wording
// than these two stages.
bool noTunnel(VpnStage stage) { return stage == VpnStage::disconnected || stage == VpnStage::noConnection; }

}  // namespace

std::string MainScreenStatusDisplay::getStatusText(const MainScreenStatusInput& in, const AppLocalizations& l) {
  const VpnStage stage = in.snapshotStage;
  // Status syncing outranks everything else, even a connected stage, until its loading flag
  // clears.
  if (in.vpnSyncLoading) return in.vpnSyncMessage.empty() ? l.checkingVpnStatus() : in.vpnSyncMessage;
  if (in.switchDisplay) return l.switchingGeneric();
  // Tested before the disconnect intent, so the title stays on connected until the snapshot itself
  // leaves that state.
  if (stage == VpnStage::connected || in.snapshotConnected) return l.connected();
  if (in.disconnectIntent) return l.disconnecting();
  if (isConnectingStage(stage)) {
    // Setup that nobody asked for is a reconnect: authenticating without a connect intent reads as
    // reconnecting, while with the intent it gets its own title.
    if (!in.connectIntent || stage == VpnStage::reconnect) return l.reconnecting();
    return connectingTitle(stage, l);
  }
  if (!in.connectIntent) return restingTitle(stage, l);
  if (noTunnel(stage)) {
    // A message of nothing but spaces counts as none and falls through to the general connecting
    // title.
    std::string message = text::trim(in.connectionLoadingMessage);
    if (!message.empty()) return message;
  }
  return l.connecting();
}

std::optional<std::string> MainScreenStatusDisplay::_statusSubtitle(VpnStage stage, bool connectIntent,
                                                                    bool switchDisplay,
                                                                    const std::optional<Server>& displayServer,
                                                                    bool hasEverConnected,
                                                                    const AppLocalizations& l) {
  if (switchDisplay) return l.switchingServers();
  // Disconnecting is left out so that tearing down the old tunnel keeps its own subtitle even when
  // a connect is already wanted.
  if (connectIntent && stage != VpnStage::disconnecting) {
    if (noTunnel(stage)) return l.preparingSecureTunnel();
    if (displayServer) return l.reconnectingTo(serverLabel(*displayServer, l));
    // Reached only without a server to name. A connected stage with a connect still wanted is
    // worded as a switch.
    return stage == VpnStage::connected ? l.switchingServers() : l.hangTight();
  }
  // Connected, paused and denied have no entry in that table, so the overlay then shows no
  // subtitle.
  return stageSubtitle(stage, hasEverConnected, l);
}

StatusOverlayChoice MainScreenStatusDisplay::chooseOverlay(const MainScreenStatusInput& in, const AppLocalizations& l) {
  const VpnStage stage = in.runtimeStage;
  // A switch in progress reaches the quiet test below only through this flag; dropping it there
  // would let the idle form appear in the middle of a switch.
  const bool busy =
      in.connectIntent || in.disconnectIntent || in.runtimeConnecting || in.switchDisplay || in.switchInProgress;
  // A pending connect keeps the connected form away even while a tunnel is up, so a switch is
  // shown by the status form.
  if ((stage == VpnStage::connected || in.runtimeConnected) && !in.connectIntent)
    return {StatusOverlayForm::connected, l.secureConnection(), std::nullopt};
  const bool quiet = !(in.connectIntent || in.disconnectIntent || busy || in.switchDisplay ||
                       in.presentationTransition || in.connectUiIntent || in.connectLockHeld ||
                       in.disconnectLockHeld || in.runtimeConnecting || in.runtimeDisconnecting);
  // Idle needs a resting stage and no sign of work at all. With the stage disconnected and only
  // the connect lock held, the status form is used. The noConnection stage also takes the status
  // form, whatever the flags.
  if ((stage == VpnStage::disconnected || stage == VpnStage::denied) && quiet)
    return {StatusOverlayForm::idle, in.hasEverConnected ? l.tapToConnect() : l.chooseAServer(), std::nullopt};
  return {StatusOverlayForm::status, getStatusText(in, l),
          _statusSubtitle(stage, in.connectIntent, in.switchDisplay, in.displayServer, in.hasEverConnected, l)};
}

std::optional<LocationInfo> MainScreenStatusDisplay::_resolveLocationInfo(
    const std::optional<Server>& displayServer, const std::optional<VpnServer>& catalogueRow,
    const std::string& providerCountryCode, const AppLocalizations& l) {
  // Label and code are resolved separately, so the label may come from the display server while
  // the code comes from the catalogue row.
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

  // The code "xx" in either case counts as no country. With no server and no row, "XX" gives
  // nothing, while "de" gives an entry with that code under the label that asks for a server.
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
  // Without a location the server and country fields keep their defaults, but the label set above
  // still gives the row its text.
  if (location) {
    fields.catalogueServer = location->catalogueRow;
    fields.connectionServer = location->displayServer;
    fields.countryCode = location->countryCode;
  }
  fields.onLocationTap = std::move(onLocationTap);
  // The widget is managed, so the container it is packed into takes ownership. The clock is used
  // by the connected form alone.
  if (choice.form == StatusOverlayForm::connected)
    return Gtk::make_managed<VpnConnectedStatusOverlay>(context, std::move(fields), clock);
  return Gtk::make_managed<VpnStatusOverlay>(context, std::move(fields));
}

}  // namespace nelvo

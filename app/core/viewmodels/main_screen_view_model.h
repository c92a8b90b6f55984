#pragma once
// What a tap on the main screen's connect control means, and what picking a
// server means while a tunnel is up or being built. Both operations act
// through the VPN service, the screen's server switching and the state
// provider; they never notify.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class MainScreenStateProvider;
class UnifiedLockService;

class MainScreenViewModel : public platform::ChangeNotifier {
 public:
  // A session lease refusal as the lease coordinator reads it.
  struct LeaseRefusal {
    // The server has left the catalogue.
    bool catalogServerUnavailable = false;
    // What the user is told, when the refusal has a text.
    std::optional<std::string> userMessage;
  };

  // The parts of the VPN service, the screen's server switching, the lease
  // coordinator, the catalogue feedback and the server manager it uses.
  struct Dependencies {
    // The platform's answer; a failure counts as false.
    std::function<platform::Task<bool>()> isActuallyConnected;
    std::function<platform::Task<void>(std::string origin)> disconnectVpn;
    std::function<bool()> hasEverConnectedVpn;
    std::function<VpnConnectionState()> connectionState;
    // The id of the server the tunnel is connected to ("" when none).
    std::function<std::string()> connectedServerId;
    // A switch when connected, a plain connect otherwise.
    std::function<platform::Task<void>(VpnServerRow)> switchToServer;
    // The switching abandoned the switch.
    std::function<bool(std::exception_ptr)> isSwitchAborted;
    // The error is a refused session lease (none otherwise).
    std::function<std::optional<LeaseRefusal>(std::exception_ptr)> leaseRefusal;
    // A server-removed notice is waiting to be shown.
    std::function<bool()> serverRemovedNoticePending;
    std::function<void(const std::string& serverId, bool presentDialog)> rememberSessionFailure;
    std::function<platform::Task<void>(std::string serverId)> applyLocalDemotion;
    // Required: the locks a server switch holds.
    UnifiedLockService* locks = nullptr;
  };

  explicit MainScreenViewModel(Dependencies dependencies);

  // Disconnects a tunnel that the stage or the platform shows; connects when
  // disconnected, servers are listed, one is selected and a connection has
  // succeeded before on this installation; otherwise opens the picker. A tap
  // while a connect, reconnect or disconnect is under way does nothing.
  platform::Task<void> handleConnectClick(MainScreenStateProvider& provider, bool hasServers, bool hasSelectedServer,
                                          std::function<platform::Task<void>()> connect,
                                          std::function<void()> openPicker);

  // Switches to (or connects to) the picked server and makes it the
  // selection once that returned. `onInfo` and `onError` show a text.
  platform::Task<void> handleServerSelection(VpnServerRow server, MainScreenStateProvider& provider,
                                             std::function<void(const std::string&)> onInfo,
                                             std::function<void(const std::string&)> onError);

  static constexpr const char* kSwitchInProgressText = "Switch in progress... Please wait";
  static constexpr const char* kAlreadyConnectedText = "Already connected to ";

 private:
  // The operations keep the dependencies alive themselves, so one still
  // running when the screen goes ends safely.
  using Shared = std::shared_ptr<const Dependencies>;
  static platform::Task<void> connectClick(Shared deps, MainScreenStateProvider* provider, bool hasServers,
                                           bool hasSelectedServer, std::function<platform::Task<void>()> connect,
                                           std::function<void()> openPicker);
  static platform::Task<void> serverSelection(Shared deps, VpnServerRow server, MainScreenStateProvider* provider,
                                              std::function<void(const std::string&)> onInfo,
                                              std::function<void(const std::string&)> onError);
  static void handleSelectionFailure(const Dependencies& deps, const VpnServerRow& server, std::exception_ptr error,
                                     const std::function<void(const std::string&)>& onError);

  Shared deps_;
};

}  // namespace nelvo

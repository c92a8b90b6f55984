#pragma once
// The main screen's one observable state object. It mirrors the connection
// state store, the server list store and the switch state store, adds what
// only the screen knows (the connect UI intent, the switch mask and its
// phase, the public location labels, the running tunnel's traffic) and
// derives from all of it the few answers every element of the main screen and
// the server pickers ask: is a connect or a disconnect being presented, is
// the picker locked, is a switch shown.
//
// The root view creates exactly one, with the application's loading states,
// and hands it to every screen. It reads the locks, never takes one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "core/utils/safe_notify_change_notifier.h"
#include "platform/async/stream.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/value_notifier.h"

namespace nelvo {

class LoadingStateManager;
class ServerSwitchStateStore;
class UnifiedLockService;
class VpnConnectionStateStore;
struct LockEvent;
struct VpnConnectionSnapshot;

enum class SwitchPhase { initiated, disconnecting, reconnecting, finalizing };
// "initiated", "disconnecting", ...
const char* switchPhaseName(SwitchPhase phase);

// Bytes moved by the running tunnel.
struct VpnSessionTraffic {
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  bool operator==(const VpnSessionTraffic&) const = default;
};

// What the server panel shows: it is rebuilt only when this changes by value.
struct MainScreenPanelUiKey {
  VpnStage stage = VpnStage::disconnected;
  bool connectingIntent = false;
  std::optional<std::string> selectedServerId;
  std::uintptr_t serverListIdentity = 0;
  bool operator==(const MainScreenPanelUiKey&) const = default;
};

// What the home view shows: it is rebuilt only when this changes by value.
struct MainScreenHomeUiKey {
  VpnStage stage = VpnStage::disconnected;
  bool connectingIntent = false;
  bool disconnectingIntent = false;
  bool presentationTransition = false;
  bool connectUiIntent = false;
  bool serverListDisabled = false;
  bool switchUiActive = false;
  std::optional<std::string> switchingTargetId;
  std::optional<SwitchPhase> switchingPhase;
  std::string connectionLoadingMessage;
  std::string locationText;
  std::string ipText;
  std::string countryCode;
  std::string flagEmoji;
  std::optional<std::string> selectedServerId;
  std::uintptr_t serverListIdentity = 0;
  bool operator==(const MainScreenHomeUiKey&) const = default;
};

class MainScreenStateProvider : public SafeNotifyChangeNotifier {
 public:
  // What the provider follows; each must outlive it.
  struct Sources {
    LoadingStateManager* loading = nullptr;
    VpnConnectionStateStore* connection = nullptr;
    ServerListStore* servers = nullptr;
    ServerSwitchStateStore* switches = nullptr;
    UnifiedLockService* locks = nullptr;
  };
  explicit MainScreenStateProvider(const Sources& sources);
  ~MainScreenStateProvider() override;

  // Stops following every source; later changes of the sources reach nobody.
  void dispose();

  LoadingStateManager& loadingStateManager() const { return *loading_; }

  // Own fields.
  bool serverListDisabled() const { return serverListDisabled_; }
  bool switchingMaskActive() const { return switchingMaskActive_; }
  const std::optional<std::string>& switchingTargetId() const { return switchingTargetId_; }
  const std::optional<std::string>& switchingTargetName() const { return switchingTargetName_; }
  const std::optional<SwitchPhase>& switchingPhase() const { return switchingPhase_; }
  bool connectUiIntent() const { return connectUiIntent_; }
  // Traffic ticks reach only this value's listeners, never the provider's.
  platform::ValueNotifier<VpnSessionTraffic>& trafficNotifier() { return traffic_; }
  const std::string& locationText() const { return locationText_; }
  const std::string& ipText() const { return ipText_; }
  const std::string& flagUrl() const { return flagUrl_; }
  const std::string& flagEmoji() const { return flagEmoji_; }
  const std::string& countryCode() const { return countryCode_; }

  // Read through from the stores.
  VpnStage stage() const;
  const VpnConnectionSnapshot& connectionSnapshot() const;
  // The store the screen reads the connection from.
  VpnConnectionStateStore& connectionStore() const { return *connection_; }
  VpnServerRow selectedServer() const;
  std::uintptr_t serverListIdentity() const;
  bool isServerSwitchInProgress() const;
  bool isLoadingConnection() const;
  std::string loadingMessage() const;
  std::optional<std::string> pendingSwitchTargetServerId() const;

  // Predicates.
  bool getIsConnectingIntent() const;
  bool getIsDisconnectingIntent() const;
  bool getIsVpnPresentationTransition() const;
  bool isServerSwitchUiActive() const;
  bool _isPickerLockedByConnectionLifecycle() const;
  MainScreenPanelUiKey panelUiKey() const;
  MainScreenHomeUiKey homeUiKey() const;

  // Switch mask.
  void startSwitchingMask(const std::string& targetId, const std::string& name);
  void updateSwitchingPhase(SwitchPhase phase);
  void clearSwitchingMask();
  void completeServerSwitch();
  void beginServerSwitch(const std::string& targetId);
  void setServerSwitchInProgress(bool inProgress);
  void setSwitchingTargetServerId(std::optional<std::string> id);

  // Connect UI intent.
  void beginConnectUiIntent(const std::string& message);
  void updateConnectMessage(const std::string& message);
  void endConnectUiIntent();

  // Data setters.
  void updateSelectedServer(VpnServerRow server);
  void updateLoadingServers(bool loading);
  void updateDataUsage(std::int64_t bytesIn, std::int64_t bytesOut);
  void resetConnectionData();
  void updateLocationData(const std::string& countryCode, const std::string& flagUrl, const std::string& ip,
                          const std::string& location);

 private:
  void _recomputeServerListDisabled();
  void _onVpnStateChanged();
  void onLockEvent(const LockEvent& event);
  bool locked(const char* operation) const;

  LoadingStateManager* loading_;
  VpnConnectionStateStore* connection_;
  // The stage triple last seen: commits that leave it (a flag, the server,
  // the counters) are not a stage change for this provider.
  VpnStage seenStage_ = VpnStage::disconnected;
  VpnStage seenPreviousStage_ = VpnStage::disconnected;
  VpnConnectionState seenConnectionState_ = VpnConnectionState::disconnected;
  ServerListStore* servers_;
  ServerSwitchStateStore* switches_;
  UnifiedLockService* locks_;

  bool serverListDisabled_ = false;
  bool switchingMaskActive_ = false;
  std::optional<std::string> switchingTargetId_;
  std::optional<std::string> switchingTargetName_;
  std::optional<SwitchPhase> switchingPhase_;
  bool connectUiIntent_ = false;
  platform::ValueNotifier<VpnSessionTraffic> traffic_;
  std::string locationText_ = "Unknown";
  std::string ipText_ = "Unknown";
  std::string flagUrl_;
  const std::string flagEmoji_ = "\xF0\x9F\x8C\x8D";  // globe
  std::string countryCode_ = "XX";

  platform::Subscription lockEventSubscription_;
  platform::ListenerHandle loadingListener_;
  platform::ListenerHandle connectionListener_;
  platform::ListenerHandle serversListener_;
  platform::ListenerHandle switchesListener_;
  bool disposed_ = false;
};

}  // namespace nelvo

template <>
struct std::hash<nelvo::VpnSessionTraffic> {
  std::size_t operator()(const nelvo::VpnSessionTraffic& v) const noexcept;
};
template <>
struct std::hash<nelvo::MainScreenPanelUiKey> {
  std::size_t operator()(const nelvo::MainScreenPanelUiKey& k) const noexcept;
};
template <>
struct std::hash<nelvo::MainScreenHomeUiKey> {
  std::size_t operator()(const nelvo::MainScreenHomeUiKey& k) const noexcept;
};

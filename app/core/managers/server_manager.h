#pragma once
// The one owner of the server list as the application uses it and of the
// current selection. It loads the list through the server list cache,
// mirrors list, selection and loading flag into ServerListStore, guards the
// selection against every new list, keeps the configuration cache in step,
// announces new lists, preloads configurations, and refreshes the list on
// start, resume or request under a throttle with rules per reason.
//
// Automatic choices of a server wait until this installation has had one
// tunnel up; until then the user chooses.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/constants/server_list_sync_policy.h"
#include "core/services/cache/server_list_store.h"
#include "core/managers/server_manager_operations.h"
#include "core/services/vpn/vpn_state_collaborators.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class AppEventBus;
class RecentServersStore;
class ServerSwitchStateStore;
class StandardizedConfigCacheService;
class StandardizedServerListCacheService;
class UnifiedLockService;
class UnifiedVpnService;
namespace platform {
class Preferences;
}

// A server list difference with its added ids first, then its changed ids.
std::vector<std::string> addedOrChanged(const ServerListDiff& diff);

class ServerManager : public ServerManagerOperations {
 public:
  static constexpr platform::Millis kRefreshThrottle{120000};
  static constexpr platform::Millis kResumeAfter{300000};
  static constexpr platform::Millis kRetryDelay{2000};
  static constexpr platform::Millis kLocationPoll{500};
  static constexpr int kLocationPolls = 10;
  static constexpr std::size_t kMaxPrioritized = 30;
  static constexpr const char* kNotConfigured = "ServerManager.configure(vpnService) must be called before VPN access";

  // Every member but the last two is required (the constructor refuses a
  // missing one); the last two have working defaults.
  struct Dependencies {
    UnifiedLockService* locks = nullptr;
    StandardizedServerListCacheService* listCache = nullptr;
    StandardizedConfigCacheService* configCache = nullptr;
    AppEventBus* bus = nullptr;
    ServerListStore* store = nullptr;
    ServerSwitchStateStore* switchState = nullptr;
    // The signed-in account's remembered choices.
    RecentServersStore* recents = nullptr;
    // Whether configurations may be fetched, and the configurations revision
    // of the last list answer (the tunnel service's).
    std::function<bool()> canFetchServerConfig;
    std::function<std::optional<std::string>()> configsRevision;
    // The public location: start a lookup, its country code, whether one runs.
    std::function<platform::Task<void>()> requestLocation;
    std::function<std::string()> locationCountryCode;
    std::function<bool()> locationIsFetching;
    // Favourites picked at onboarding, made local once a list is known;
    // none: no favourites are made from them.
    std::function<platform::Task<bool>(VpnServerRows)> hydrateOnboardingFavorites;
    // Runs a step right after the next frame of the interface is drawn.
    std::function<void(std::function<void()>)> afterNextFrame;
    // The servers the signed-in user is most likely to connect to next: the
    // remembered server, the favourites and the recent servers, in that
    // order; preloading takes them first. None: only the selection counts.
    std::function<platform::Task<std::vector<std::string>>()> preferredServerIds;
  };

  explicit ServerManager(Dependencies dependencies);
  ~ServerManager() override;
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;

  void configure(std::shared_ptr<UnifiedVpnService> vpnService);

  // Loading (ServerManagerOperations).
  void initialize(Callbacks callbacks) override;
  VpnServerRow selectedServer() const override { return selected_; }
  // Forced; never fails: failures go to onError, with one retry after 2 s.
  platform::Task<void> loadServerList() override;
  platform::Task<void> refreshIfStale(std::string reason) override;
  void notifyAppPaused() override;
  void notifyAppResumed() override;
  VpnServerRow getServerById(const std::string& id) const;
  const VpnServerRows& servers() const { return servers_; }
  // {"configCache": {...}, "serverListCache": {...}} for the settings screen.
  platform::Task<nlohmann::json> getCacheStats();

  // Selection.
  platform::Task<void> selectServer(VpnServerRow server, bool saveToPreferences) override;
  platform::Task<void> ensureInitialSelection() override;
  platform::Task<void> applyLocalDemotion(std::string serverId) override;
  platform::Task<bool> guardSelectedServerForConnect() override;
  platform::Task<void> applyOnboardingFavoriteLocations(std::vector<std::string> countryCodes) override;
  // Another account's data is current now (a sign-in, a sign-out): the
  // selection made from the previous account's remembered server goes,
  // unless a running tunnel holds it, and the new account's remembered
  // server is selected when the list has it.
  platform::Task<void> followAccountChange();

  // Preloading.
  platform::Task<void> startIntelligentPreloading() override;
  platform::Task<void> preloadSpecificServers(std::vector<std::string> ids);

  // Steps, public for their tests.
  bool _shouldAttemptRefresh(const std::string& reason) const;
  // At most kMaxPrioritized servers: the selection, the `preferred` ids in
  // their order, the fast and favoured-country servers, then the rest.
  VpnServerRows _getPrioritizedServerList(const std::vector<std::string>& preferred = {}) const;
  platform::Task<bool> _guardSelectedServerInFleet(bool autoSelect, std::string reason);
  bool _deferServerAutoSelection() const;
  bool _isLiveVpnSessionActive() const;

 private:
  struct Deps;
  UnifiedVpnService& _vpn() const;
  UnifiedLockService& locks() const;
  StandardizedServerListCacheService& listCache() const;
  StandardizedConfigCacheService& configCache() const;
  AppEventBus& bus() const;
  ServerListStore& store() const;
  RecentServersStore& recents() const;

  void onStreamList(const VpnServerRows& list);
  void _loadCachedServerList();
  static platform::Task<void> _loadServerListInternal(ServerManager* self, platform::AliveToken alive, bool force,
                                                      int retryCount, std::string reason);
  platform::Task<void> _performServerLoad(bool force, int retryCount, std::string reason);
  platform::Task<void> _applyFetchedServerList(bool force, VpnServerRows previous, VpnServerRows fetched);
  void _syncFleetFromCacheIfAhead();
  void _syncStore(bool clearSelected = false, std::optional<bool> isLoading = std::nullopt);
  platform::Task<void> _maybeHydrateOnboardingFavorites(VpnServerRows list);

  platform::Task<void> _saveSelectedServerToPreferences(VpnServerRow server);
  void _clearSelectedServerPreferences();
  platform::Task<void> _handleInitialServerSelection();
  platform::Task<bool> _restoreConnectedServerSelectionFromCache();
  std::optional<std::string> _resolvePreferredConnectedServerId() const;
  bool _isVpnConnectedForSelectionRestore() const;
  platform::Task<std::optional<std::string>> _getUserCountryCode();
  platform::Task<bool> _autoSelectFirstFleetServer();
  platform::Task<void> _clearInvalidSelection(std::string id, std::string reason);
  static platform::Task<void> _reconcileSelectionAfterDisconnect(ServerManager* self, platform::AliveToken alive);
  VpnServerRow _resolveConnectEligibleSelection(const VpnServerRow& selection) const;
  bool _shouldPreserveLiveSessionSelection(const VpnServerRow& selection) const;
  std::optional<std::string> connectedServerId() const;
  VpnServerRow firstByCountry(const std::string& code, bool alsoCountryCode) const;

  Dependencies deps_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  VpnServerRows servers_;
  VpnServerRow selected_;
  Callbacks callbacks_;
  platform::Subscription listSubscription_;
  platform::Subscription disconnectionSubscription_;
  std::optional<platform::Millis> lastRefreshAttempt_;
  std::optional<platform::Millis> pausedAt_;
  std::vector<platform::Timer> retryTimers_;
  platform::AliveScope alive_;
};

// The state machine's row lookup, answered by the server manager's list.
class ServerManagerRowLookup : public ServerRowLookup {
 public:
  explicit ServerManagerRowLookup(ServerManager& manager) : manager_(manager) {}
  std::optional<Server> getServerById(const std::string& id) override;

 private:
  ServerManager& manager_;
};

}  // namespace nelvo

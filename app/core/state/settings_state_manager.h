#pragma once
// The one settings model of the process: an immutable snapshot replaced on
// every change, with its listeners told synchronously. It loads four stored
// choices and the cache statistics when the settings screen first shows,
// stores the two optimisation choices through the atomic update service,
// and reloads the statistics on request. Until it is loaded every reader
// sees the defaults (the kill-switch flags false, the other two true).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/exceptions/result.h"
#include "core/mixins/atomic_state_operations_mixin.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppCacheService;
class ServerManager;

enum class SettingsState { initial, loading, loaded, refreshing, updating, error };

struct SettingsStateData {
  SettingsState state = SettingsState::initial;
  std::string language = "en";
  bool backgroundOptimization = true;
  bool smartCacheEnabled = true;
  bool killSwitchEnabled = false;
  bool alwaysEnableKillSwitchOnSwitch = false;
  // {"configCache": {...}, "serverListCache": {...}} as the server manager reports them.
  std::optional<nlohmann::json> cacheStats;
  std::optional<std::string> errorMessage;
  // Wall-clock milliseconds of the last completed step.
  std::int64_t lastUpdated = 0;
  bool isRefreshingCache = false;

  // The fields a copy may change; an absent one keeps its value.
  struct Changes {
    std::optional<bool> backgroundOptimization;
    std::optional<bool> smartCacheEnabled;
    std::optional<bool> killSwitchEnabled;
    std::optional<bool> alwaysEnableKillSwitchOnSwitch;
    std::optional<nlohmann::json> cacheStats;
    std::optional<std::string> errorMessage;
    std::optional<std::int64_t> lastUpdated;
    std::optional<bool> isRefreshingCache;
  };
  // A new record in `state`; a move into loading, refreshing or updating
  // clears the error text.
  SettingsStateData copyWith(SettingsState newState, const Changes& changes = {}) const;

  // Leaves out cacheStats and lastUpdated.
  bool operator==(const SettingsStateData& other) const;
};

const char* settingsStateName(SettingsState state);

class SettingsStateManager : public platform::ChangeNotifier, private AtomicStateOperationsMixin {
 public:
  struct Dependencies {
    std::function<platform::Task<Result<bool>>()> getBackgroundOptimization;
    std::function<platform::Task<Result<bool>>()> getSmartCacheEnabled;
    std::function<platform::Task<Result<bool>>()> getKillSwitchEnabled;
    std::function<platform::Task<Result<bool>>()> getAlwaysEnableKillSwitchOnSwitch;
    std::function<platform::Task<Result<void>>(bool)> setBackgroundOptimization;
    std::function<platform::Task<Result<void>>(bool)> setSmartCacheEnabled;
    std::function<platform::Task<nlohmann::json>()> getCacheStats;
  };

  // The process-wide model (of the current set of services).
  // Reads and writes through the app cache's user preferences, statistics
  // from the server manager.
  static Dependencies withStores(AppCacheService& cache, ServerManager& servers);

  SettingsStateManager(Dependencies deps, AtomicStateUpdateService& atomic);

  const SettingsStateData& state() const { return state_; }

  // Never fails to the caller: failures end in the error state.
  platform::Task<void> initialize();
  platform::Task<void> updateBackgroundOptimization(bool value);
  platform::Task<void> updateSmartCacheEnabled(bool value);
  platform::Task<void> refreshCacheStats();
  // A fresh default record (initial, lastUpdated now).
  void reset();
  // Stops telling listeners of changes.
  void dispose();

  // The texts and fields of one optimisation choice (defined with the updates).
  struct Flag;

 private:
  AtomicStateUpdateService& atomicStateUpdateService() override { return atomic_; }
  void _updateState(SettingsStateData next);
  static std::int64_t now();
  platform::Task<std::optional<nlohmann::json>> loadCacheStats();
  platform::Task<void> updateFlag(const Flag& flag, bool value);
  static platform::Task<bool> updateBody(SettingsStateManager* self, const Flag* flag, bool value,
                                         platform::CancelToken token, platform::AliveToken alive);

  Dependencies deps_;
  AtomicStateUpdateService& atomic_;
  SettingsStateData state_;
  bool disposed_ = false;
  platform::AliveScope alive_;
};

}  // namespace nelvo

#pragma once
// What the main screen asks of the process-wide server manager, the owner of
// the server list and the selection. The manager implements it; the screen's
// coordinator is built on it.
#include <functional>
#include <string>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

class ServerManagerOperations {
 public:
  virtual ~ServerManagerOperations() = default;

  struct Callbacks {
    std::function<void(const std::string&)> onError;
    std::function<void(bool)> onLoadingChanged;
    std::function<void(const VpnServerRows&)> onServersUpdated;
    std::function<void(const VpnServerRow&)> onServerSelected;
  };
  virtual void initialize(Callbacks callbacks) = 0;

  // The manager's own selection (none when nothing is selected).
  virtual VpnServerRow selectedServer() const = 0;
  // A forced load of the list. The manager itself never raises (it reports a
  // failure through onError and retries once); a caller still handles one.
  virtual platform::Task<void> loadServerList() = 0;
  // Loads the list when the manager finds it stale for `reason`.
  virtual platform::Task<void> refreshIfStale(std::string reason) = 0;
  virtual void notifyAppPaused() = 0;
  virtual void notifyAppResumed() = 0;
  virtual platform::Task<void> startIntelligentPreloading() = 0;
  virtual platform::Task<void> ensureInitialSelection() = 0;
  virtual platform::Task<void> applyOnboardingFavoriteLocations(std::vector<std::string> countryCodes) = 0;
  // Refuses a locally demoted server.
  virtual platform::Task<void> selectServer(VpnServerRow server, bool saveToPreferences) = 0;
  // True when a selection that may be connected stands afterwards.
  virtual platform::Task<bool> guardSelectedServerForConnect() = 0;
  // Hides the server for the rest of the run and repairs the selection.
  virtual platform::Task<void> applyLocalDemotion(std::string serverId) = 0;
};

}  // namespace nelvo

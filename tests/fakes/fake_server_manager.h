#pragma once
// A server manager for the main screen's tests: it keeps its list and
// selection in memory, mirrors them into the real ServerListStore it is
// given, refuses locally demoted servers as the real one does, and records
// what it was asked. Loads fail with the scripted texts first.
#include <deque>
#include <string>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "core/managers/server_manager_operations.h"
#include "platform/async/clock.h"

namespace nelvo::test {

// A catalogue row with the given id, name and country.
VpnServerRow serverRow(const std::string& id, const std::string& country = "Germany",
                       const std::string& countryCode = "DE");

class FakeServerManager : public ServerManagerOperations {
 public:
  explicit FakeServerManager(ServerListStore& store, VpnServerRows list = {});

  // Script.
  VpnServerRows list;                  // what a successful load puts into the store
  std::deque<std::string> loadErrors;  // the next loads fail with these texts, in order
  bool refuseSelections = false;       // selectServer changes nothing
  bool guardPicks = true;              // the guard replaces a missing or demoted selection
  bool guardThrows = false;

  // Record.
  std::vector<platform::Millis> loadTimes;  // monotonic time of each load attempt
  std::vector<std::string> refreshReasons;
  std::vector<std::string> selectCalls;     // ids passed to selectServer
  int guardCalls = 0;
  int pausedCalls = 0, resumedCalls = 0, preloadingCalls = 0;
  std::vector<std::string> demoted;
  Callbacks callbacks;

  void initialize(Callbacks c) override { callbacks = std::move(c); }
  VpnServerRow selectedServer() const override { return selected_; }
  platform::Task<void> loadServerList() override;
  platform::Task<void> refreshIfStale(std::string reason) override;
  void notifyAppPaused() override { ++pausedCalls; }
  void notifyAppResumed() override { ++resumedCalls; }
  platform::Task<void> startIntelligentPreloading() override;
  platform::Task<void> ensureInitialSelection() override;
  platform::Task<void> applyOnboardingFavoriteLocations(std::vector<std::string> countryCodes) override;
  platform::Task<void> selectServer(VpnServerRow server, bool saveToPreferences) override;
  platform::Task<bool> guardSelectedServerForConnect() override;
  platform::Task<void> applyLocalDemotion(std::string serverId) override;

  // Sets the manager's selection alone (the store keeps its own).
  void setSelectedOnly(VpnServerRow server) { selected_ = std::move(server); }

 private:
  void loadOnce();
  void select(VpnServerRow server);
  VpnServerRow firstHealthy() const;

  ServerListStore* store_;
  VpnServerRow selected_;
};

}  // namespace nelvo::test

#pragma once
// The main screen's bridge to the server catalogue: which server is selected,
// loading and refreshing the list with the screen's retry rule, making a
// server the selection, and finding the server a connect may use (the
// preferred or selected one re-applied to the store and the manager, never a
// locally demoted one, otherwise a healthy one the manager picks).
//
// One per main screen. Work still running when the screen goes finishes
// quietly: the hooks are not called any more.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "app_services.h"
#include "core/managers/server_manager_operations.h"
#include "core/services/server_switching/switch_server_selection.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class MainScreenServerCoordinator : public SwitchServerSelection {
 public:
  struct Hooks {
    // After every selection attempt and whenever the manager reports a
    // loading change, a list update or a selection change.
    std::function<void()> onChanged;
    // A load failed because the user is not signed in.
    std::function<void()> onSignInRequired;
    // The current list after a load.
    std::function<void(const VpnServerRows&)> onPreload;
  };

  static constexpr platform::Millis kRetryDelay{2000};
  static constexpr int kMaxRetries = 3;

  MainScreenServerCoordinator(ServerManagerOperations& manager, Hooks hooks,
                              ServerListStore& store = AppServices::current().serverList());
  ~MainScreenServerCoordinator() override;
  MainScreenServerCoordinator(const MainScreenServerCoordinator&) = delete;
  MainScreenServerCoordinator& operator=(const MainScreenServerCoordinator&) = delete;

  VpnServerRows serverList() const;
  // The store's selection, else the manager's.
  VpnServerRow selectedServer() const override;
  void notifyAppPaused();
  void notifyAppResumed();

  // Four attempts in all, 2 s apart on the clock; a load that succeeds on a
  // retry returns normally, and only when every attempt failed does the
  // caller get the last attempt's error. "Not authenticated" is not retried:
  // the sign-in hook runs and the error goes to the caller.
  platform::Task<void> loadServerList(bool forceRefresh, int retryCount = 0);
  platform::Task<void> refreshIfStale(std::string reason);
  platform::Task<void> startIntelligentPreloading();
  // The server selected last time, when listed, becomes the manager's
  // selection; fails when the preference store does.
  platform::Task<void> restoreSelectedServerFromPrefs();
  // Never fails.
  platform::Task<void> ensureInitialSelection();
  // Never fails.
  platform::Task<void> applyOnboardingFavoriteLocations(std::vector<std::string> countryCodes);
  // A server a connect may use, or none; never a locally demoted one.
  platform::Task<VpnServerRow> ensureSelectedForConnect(VpnServerRow preferred = nullptr);
  // Never fails.
  platform::Task<bool> ensureSelectionValidForConnect();
  platform::Task<void> switchToServer(VpnServerRow server) override;

 private:
  struct State;
  static platform::Task<void> load(std::shared_ptr<State> s, bool forceRefresh, int retryCount);
  static platform::Task<void> refresh(std::shared_ptr<State> s, std::string reason);
  static platform::Task<void> initialSelection(std::shared_ptr<State> s);
  static platform::Task<void> restoreSelection(std::shared_ptr<State> s);
  static platform::Task<void> onboarding(std::shared_ptr<State> s, std::vector<std::string> codes);
  static platform::Task<VpnServerRow> selectForConnect(std::shared_ptr<State> s, VpnServerRow preferred);
  static platform::Task<VpnServerRow> guardedSelection(std::shared_ptr<State> s);
  static platform::Task<bool> validForConnect(std::shared_ptr<State> s);
  static platform::Task<void> applySelection(std::shared_ptr<State> s, VpnServerRow server);

  std::shared_ptr<State> state_;
};

}  // namespace nelvo

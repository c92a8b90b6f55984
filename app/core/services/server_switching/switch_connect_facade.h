#pragma once
// The switch engine's view of the connect entry: it finds the switch target,
// checks the sign-in, and on a denial undoes the switch's screen state and
// locks. It never raises: every outcome is a SwitchConnectResult.
//
// The main screen's start-up creates one and hands it to the switching
// service; AppServices::switchConnectDependencies() adds the program's
// collaborators to the screen's members.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/models/session_start_intent.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

class ConnectCompletionPublisher;
class MainScreenStateProvider;
class ServerSwitchStateStore;
class VpnAuthCoordinator;
class UnifiedLockService;
class UnifiedVpnService;

struct SwitchConnectResult {
  bool success = false;
  std::exception_ptr error;
  // Not attempted: another connect or switch was under way.
  bool suppressed = false;
  // Refused: the account is not signed in.
  bool authDenied = false;

  static SwitchConnectResult succeeded() { return {true, nullptr, false, false}; }
  static SwitchConnectResult suppressedResult() { return {false, nullptr, true, false}; }
  static SwitchConnectResult denied() { return {false, nullptr, false, true}; }
  static SwitchConnectResult failed(std::exception_ptr error) { return {false, std::move(error), false, false}; }
};

class SwitchConnectFacade {
 public:
  // The connect entry it hands over to once it decided to connect: a
  // standard connect of a row, and a seamless connect of the target id
  // (found in the list, else the selected row) with a start intent. Neither
  // raises. In the program: its ConnectFacade.
  struct ConnectEntries {
    std::function<platform::Task<SwitchConnectResult>(VpnServerRow selected)> standard;
    std::function<platform::Task<SwitchConnectResult>(VpnServerRow selected, VpnServerRows list,
                                                      SessionStartIntent startIntent,
                                                      std::optional<std::string> targetId)>
        seamless;
  };

  // Every member is needed except the screen state and the three getters.
  struct Dependencies {
    std::shared_ptr<UnifiedVpnService> unifiedVpnService;
    UnifiedLockService* actionLockingService = nullptr;
    MainScreenStateProvider* screenState = nullptr;
    std::function<VpnServerRows()> serverListGetter;
    std::function<VpnServerRow()> selectedServerGetter;
    std::function<std::optional<std::string>()> pendingTargetIdGetter;
    // Whether the account holds a token.
    std::function<bool()> isAuthenticated;
    ConnectEntries entries;
    ServerSwitchStateStore* switchStateStore = nullptr;
    // Names the reason of a refused sign-in in the log.
    const VpnAuthCoordinator* authCoordinator = nullptr;
    // Hears the failed completion of a refused connect.
    ConnectCompletionPublisher* completions = nullptr;
  };

  explicit SwitchConnectFacade(Dependencies dependencies);

  platform::Task<SwitchConnectResult> connectStandard();
  platform::Task<SwitchConnectResult> connectSeamless(SessionStartIntent startIntent = SessionStartIntent::switch_);

  // The switch target id: the mask's target, the switch store's UI target,
  // then its event target, then the selected row.
  std::optional<std::string> _resolveTargetId() const;

 private:
  struct Shared;
  static platform::Task<SwitchConnectResult> standard(std::shared_ptr<Shared> s);
  static platform::Task<SwitchConnectResult> seamless(std::shared_ptr<Shared> s, SessionStartIntent startIntent);
  static void _logAuthDenied(const Shared& s, const std::string& path, const std::optional<std::string>& targetId);
  static void _abortSwitchOnAuthDenied(Shared& s, const std::optional<std::string>& targetId);

  std::shared_ptr<Shared> shared_;
};

}  // namespace nelvo

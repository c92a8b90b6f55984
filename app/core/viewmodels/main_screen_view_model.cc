/*
 * Decides what a connect tap or a server pick does, and passes the work to the injected functions.
 * The public methods hand a shared copy of the dependencies to static coroutines, which therefore
 * never touch the view model after a suspension. The state provider travels as a bare pointer and
 * has to outlive the operation. A failed selection ends in one handler, which sorts the error and
 * tells the user only about some lease refusals.
 */
#include "core/viewmodels/main_screen_view_model.h"

#include <utility>

#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/utils/failure_log.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
// Not awaited by the selection; a failure is written down, not raised.
platform::Task<void> demoteInBackground(platform::Task<void> demotion) {
  // The task is a by-value parameter, so this coroutine's frame owns it after the failure handler
  // has returned.
  platform::FailureLog onFailure = logFailureInline("Local demotion after a lease refusal failed: ", "vpn");
  co_await platform::logged(std::move(onFailure), std::move(demotion));
}
}  // namespace

MainScreenViewModel::MainScreenViewModel(Dependencies dependencies)
    : deps_(std::make_shared<const Dependencies>(std::move(dependencies))) {}

platform::Task<void> MainScreenViewModel::handleConnectClick(MainScreenStateProvider& provider, bool hasServers,
                                                             bool hasSelectedServer,
                                                             std::function<platform::Task<void>()> connect,
                                                             std::function<void()> openPicker) {
  return connectClick(deps_, &provider, hasServers, hasSelectedServer, std::move(connect), std::move(openPicker));
}

platform::Task<void> MainScreenViewModel::connectClick(Shared deps, MainScreenStateProvider* provider,
                                                       bool hasServers, bool hasSelectedServer,
                                                       std::function<platform::Task<void>()> connect,
                                                       std::function<void()> openPicker) {
  // A failing platform query is caught here, so a tap still works from the stage alone.
  platform::Attempt<bool> platformAnswer = co_await platform::attempt(deps->isActuallyConnected());
  const bool platformConnected = platformAnswer.valueOr(false);
  // Read after the wait, so the decision uses the stage as it is once the platform has answered,
  // not as it was at the tap.
  const VpnStage stage = provider->stage();
  // Either sign is enough: with a disconnected stage but a platform that reports a tunnel, the tap
  // disconnects.
  if (stage == VpnStage::connected || platformConnected) {
    co_await deps->disconnectVpn("user");
    co_return;
  }
  if (!isTerminalDisconnectedStage(stage)) co_return;
  // If one of the three conditions is missing, the tap opens the picker, even with a server
  // selected.
  if (hasServers && hasSelectedServer && deps->hasEverConnectedVpn()) {
    co_await connect();
    co_return;
  }
  openPicker();
}

platform::Task<void> MainScreenViewModel::handleServerSelection(VpnServerRow server,
                                                                MainScreenStateProvider& provider,
                                                                std::function<void(const std::string&)> onInfo,
                                                                std::function<void(const std::string&)> onError) {
  return serverSelection(deps_, std::move(server), &provider, std::move(onInfo), std::move(onError));
}

platform::Task<void> MainScreenViewModel::serverSelection(Shared deps, VpnServerRow server,
                                                          MainScreenStateProvider* provider,
                                                          std::function<void(const std::string&)> onInfo,
                                                          std::function<void(const std::string&)> onError) {
  if (!server) co_return;
  const VpnConnectionState state = deps->connectionState();
  const bool connected = state == VpnConnectionState::connected;
  UnifiedLockService& locks = *deps->locks;
  // Both signs are needed: a state between connected and disconnected without the switch lock
  // doesn't stop the pick, which goes on to switchToServer.
  if (!connected && state != VpnConnectionState::disconnected && locks.isOperationActive("switch_server")) {
    if (onInfo) onInfo(kSwitchInProgressText);
    co_return;
  }
  if (connected && deps->connectedServerId() == server->id) {
    if (onInfo) onInfo(kAlreadyConnectedText + server->country);
    co_return;
  }
  // Holds an error from either the provider or the switch, so both reach the same handler below.
  std::exception_ptr failure;
  try {
    if (connected) provider->beginServerSwitch(server->id);
    else provider->setServerSwitchInProgress(false);
  } catch (...) {
    failure = std::current_exception();
  }
  // When preparing the provider threw, the switch is never started.
  if (!failure) {
    platform::Attempt<void> switched = co_await platform::attempt(deps->switchToServer(server));
    failure = switched.error();
  }
  // Leaves before the selection is updated, so this method doesn't make a server whose switch
  // failed the selected one.
  if (failure) {
    handleSelectionFailure(*deps, server, failure, onError);
    co_return;
  }
  provider->updateSelectedServer(server);
}

void MainScreenViewModel::handleSelectionFailure(const Dependencies& deps, const VpnServerRow& server,
                                                 std::exception_ptr error,
                                                 const std::function<void(const std::string&)>& onError) {
  // The order matters: an abandoned switch and a waiting server-removed notice end the handling
  // before the error is read as a refusal. The functions tested here may be left empty; an empty
  // one skips its check or step.
  if (deps.isSwitchAborted && deps.isSwitchAborted(error)) return;
  if (deps.serverRemovedNoticePending && deps.serverRemovedNoticePending()) return;
  const std::optional<LeaseRefusal> refusal = deps.leaseRefusal ? deps.leaseRefusal(error) : std::nullopt;
  // Other errors end here without a text for the user.
  if (!refusal) return;
  // This case returns before the text below, so a userMessage in such a refusal isn't passed to
  // onError; the dialog is requested through rememberSessionFailure instead.
  if (refusal->catalogServerUnavailable) {
    if (deps.rememberSessionFailure) deps.rememberSessionFailure(server->id, /*presentDialog=*/true);
    // Spawned because this handler is a plain function and can't wait for the demotion.
    if (deps.applyLocalDemotion) platform::spawn(demoteInBackground(deps.applyLocalDemotion(server->id)));
    return;
  }
  if (refusal->userMessage && onError) onError(*refusal->userMessage);
}

}  // namespace nelvo

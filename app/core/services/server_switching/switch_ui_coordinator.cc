/*
 * Carries the switch's progress to the screen state, the loading manager, the animation manager
 * and the event publisher. Screen steps run through one guard that logs a throw and goes on, so a
 * display failure does not end the switch that called it. The screen collaborators may be null,
 * and their steps then do nothing. Publishing the completion has its own catch, because it must
 * also report back whether it worked.
 */
#include "core/services/server_switching/switch_ui_coordinator.h"

#include "core/managers/animation_manager.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {

// `what` only names the step in the log. The caller is not told of a failure, so code after a
// guarded call must not rely on the step having taken effect.
template <typename F>
void guarded(const char* what, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Switch UI step failed (") + what + "): " + e.what(), "server_switch");
  } catch (...) {
    AppLogger::warning(std::string("Switch UI step failed (") + what + ")", "server_switch");
  }
}

}  // namespace

SwitchUiCoordinator::SwitchUiCoordinator(std::shared_ptr<const ServerSwitchDependencies> deps) : deps_(std::move(deps)) {}

void SwitchUiCoordinator::startSwitchMask(const VpnServerRow& target) const {
  guarded("start mask", [&] {
    // An empty target leaves the mask as it is; it does not clear one already shown.
    if (deps_->screenState && target) deps_->screenState->startSwitchingMask(target->id, target->name);
  });
}

void SwitchUiCoordinator::clearSwitchMask() const {
  guarded("clear mask", [&] {
    if (deps_->screenState) deps_->screenState->clearSwitchingMask();
  });
}

void SwitchUiCoordinator::showPhase(SwitchPhase phase) const {
  guarded("phase", [&] {
    if (deps_->screenState) deps_->screenState->updateSwitchingPhase(phase);
  });
}

void SwitchUiCoordinator::startConnectingFeedback() const {
  guarded("start feedback", [&] {
    if (deps_->loadingStateManager) deps_->loadingStateManager->startLoadingConnection("Connecting...");
  });
  // Guarded apart from the loading step, so the pulse still starts when the loading manager
  // throws.
  guarded("start pulse", [&] {
    if (deps_->animationManager) deps_->animationManager->startPulseAnimation();
  });
}

void SwitchUiCoordinator::stopConnectingFeedback() const {
  guarded("stop feedback", [&] {
    if (deps_->loadingStateManager) deps_->loadingStateManager->stopLoadingConnection();
  });
  guarded("stop pulse", [&] {
    if (deps_->animationManager) deps_->animationManager->stopPulseAnimation();
  });
}

void SwitchUiCoordinator::finalizeSwitchUi() const {
  guarded("finalize", [&] {
    // Leaves only this lambda: without a screen state the connecting feedback below is still
    // stopped.
    if (!deps_->screenState) return;
    // The phase is set while the mask is still up. If this throws, the clear after it is skipped
    // as well, since both share one guard.
    deps_->screenState->updateSwitchingPhase(SwitchPhase::finalizing);
    deps_->screenState->clearSwitchingMask();
  });
  stopConnectingFeedback();
}

// False can mean that the publisher returned false or that it threw; only the throw is logged
// here. The function is noexcept, so callers can use it on their own error paths without another
// catch.
bool SwitchUiCoordinator::emitSwitchCompleted(const std::string& newServerId, bool success,
                                              std::optional<std::string> error,
                                              std::optional<std::chrono::microseconds> duration) const noexcept {
  try {
    return deps_->events->publishCompleted(newServerId, success, std::move(error), duration);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Switch completion could not be published: ") + e.what(), "server_switch");
    return false;
  } catch (...) {
    AppLogger::warning("Switch completion could not be published", "server_switch");
    return false;
  }
}

}  // namespace nelvo

/*
 * Works out two answers on demand from the bootstrap state and the desktop update service and
 * caches neither, so a listener has to ask again when notified. Without bind() the answers are
 * still current, but no listener hears of a change.
 */
#include "core/services/updates/app_update_block_coordinator.h"

#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/updates/desktop_update_service.h"

namespace nelvo {

AppUpdateBlockCoordinator::AppUpdateBlockCoordinator(BootstrapStateStore& bootstrap, DesktopUpdateService& updates)
    : bootstrap_(bootstrap), updates_(updates) {}

void AppUpdateBlockCoordinator::bind() {
  if (bound_) return;
  bound_ = true;
  bootstrapListener_ = bootstrap_.addListener([this] { notifyListeners(); });
  updatesListener_ = updates_.addListener([this] { notifyListeners(); });
}

bool AppUpdateBlockCoordinator::isBlocking() const {
  return bootstrap_.mustForceUpdate() || updates_.mandatoryUpdate().has_value();
}

// Maintenance alone gives true here and false from isBlocking().
bool AppUpdateBlockCoordinator::blocksVpn() const { return isBlocking() || bootstrap_.isMaintenance(); }

platform::Task<bool> AppUpdateSessionTeardown::isStaleTunnelRecoveryPending() { co_return false; }

}  // namespace nelvo

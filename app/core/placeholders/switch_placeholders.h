#pragma once
// TEMPORARY stand-ins for what the server switch needs of neighbours that do
// not exist yet: the main screen bootstrap's three callbacks. Each goes
// away when its real part is wired.
#include <memory>
#include <string>

#include "core/services/server_switching/switch_types.h"

namespace nelvo {
class RecentServersStore;
}

namespace nelvo::placeholders {

// The main screen bootstrap's callbacks: remember the server as the signed-in
// account's last selection in `recents` (failures swallowed), the
// connected-stage test, and the recovery's state request, which for
// "disconnected", "error" and "denied" ends the connect UI intent and
// completes the UI switch.
platform::Task<void> saveSelectedServer(RecentServersStore& recents, VpnServerRow server);
bool isConnectedStage(VpnStage stage);
void requestVpnState(MainScreenStateProvider* screenState, VpnStage state);

}  // namespace nelvo::placeholders

/*
 * Supplies the server switch with saving the selection, testing the stage and reacting to a
 * requested state. Trouble while saving ends in a warning, so it does not stop the switch.
 */
#include "core/placeholders/switch_placeholders.h"

#include "core/providers/main_screen_state_provider.h"
#include "core/utils/app_logger.h"
#include "core/services/cache/recent_servers_store.h"

namespace nelvo::placeholders {

platform::Task<void> saveSelectedServer(RecentServersStore& recents, VpnServerRow server) {
  // An empty row has no id to remember.
  if (!server) co_return;
  try {
    if (!recents.rememberLastSelection(server->id))
      AppLogger::warning("Could not remember the selected server", "server_switch");
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Could not remember the selected server: ") + e.what(), "server_switch");
  }
}

bool isConnectedStage(VpnStage stage) { return isTunnelUpStage(stage); }

void requestVpnState(MainScreenStateProvider* screenState, VpnStage state) {
  AppLogger::info("Switch recovery requested VPN state: " + vpnStageWord(state), "server_switch");
  // The request is logged even when there is no screen state to update.
  if (!screenState) return;
  // Only these three stages end the pending UI work; others are just logged.
  if (state == VpnStage::disconnected || state == VpnStage::error || state == VpnStage::denied) {
    screenState->endConnectUiIntent();
    screenState->completeServerSwitch();
  }
}

}  // namespace nelvo::placeholders

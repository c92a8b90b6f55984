#include "core/placeholders/switch_placeholders.h"

#include "core/providers/main_screen_state_provider.h"
#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"

namespace nelvo::placeholders {

platform::Task<void> saveSelectedServer(platform::Preferences& preferences, VpnServerRow server) {
  if (!server) co_return;
  try {
    preferences.setString("last_selected_server_id", server->id);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Could not remember the selected server: ") + e.what(), "server_switch");
  }
}

bool isConnectedStage(VpnStage stage) { return isTunnelUpStage(stage); }

void requestVpnState(MainScreenStateProvider* screenState, VpnStage state) {
  AppLogger::info("Switch recovery requested VPN state: " + vpnStageWord(state), "server_switch");
  if (!screenState) return;
  if (state == VpnStage::disconnected || state == VpnStage::error || state == VpnStage::denied) {
    screenState->endConnectUiIntent();
    screenState->completeServerSwitch();
  }
}

}  // namespace nelvo::placeholders

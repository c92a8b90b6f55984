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

bool isConnectedStage(const std::string& stage) { return stage == "connected" || stage == "paused"; }

void requestVpnState(MainScreenStateProvider* screenState, const std::string& state) {
  AppLogger::info("Switch recovery requested VPN state: " + state, "server_switch");
  if (!screenState) return;
  if (state == "disconnected" || state == "error" || state == "denied") {
    screenState->endConnectUiIntent();
    screenState->completeServerSwitch();
  }
}

}  // namespace nelvo::placeholders

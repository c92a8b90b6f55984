#pragma once
// The VPN service's entries in the preference store: the connection state
// across restarts, the "ever connected" flag, the metrics, the connection
// history and the service configuration. Every operation goes to the store
// given and handles its own failures; none reaches the caller.
#include <optional>

#include <nlohmann/json.hpp>

#include "core/services/vpn/vpn_persisted_state.h"

namespace nelvo {

struct VpnRuntimeState;

namespace platform {
class Preferences;
}

class VpnPersistenceAdapter {
 public:
  static constexpr const char* kStateKey = "unified_vpn_state";
  static constexpr const char* kHasEverConnectedKey = "vpn_has_ever_connected";
  static constexpr const char* kMetricsKey = "unified_vpn_metrics";
  static constexpr const char* kHistoryKey = "unified_vpn_history";
  static constexpr const char* kConfigKey = "unified_vpn_config";

  explicit VpnPersistenceAdapter(platform::Preferences& preferences) : prefs_(preferences) {}

  void saveConnectionState(const VpnRuntimeState& runtime);
  // None when nothing is stored or the stored record cannot be read (then
  // the whole record is ignored, with a warning). A stored state other than
  // connected comes back as disconnected: no engine is running for it after
  // a restart, and a half-made connect left in place would refuse every
  // later connect. The first synchronisation confirms or corrects connected.
  std::optional<VpnPersistedStateSnapshot> loadConnectionState();
  static void applyConnectionState(VpnRuntimeState& runtime, const VpnPersistedStateSnapshot& snapshot);

  void saveHasEverConnectedVpn();
  bool loadHasEverConnectedVpn();
  void saveMetricsJson(const nlohmann::ordered_json& metrics);
  std::optional<nlohmann::ordered_json> loadMetricsJson();
  void saveHistoryJson(const nlohmann::ordered_json& history);
  std::optional<nlohmann::ordered_json> loadHistoryJson();
  void saveServiceConfig(const nlohmann::ordered_json& config);
  // The stored configuration as it is; the defaults when none is stored
  // (and then they are stored) or when it cannot be read.
  nlohmann::ordered_json loadServiceConfig();

  static nlohmann::ordered_json defaultServiceConfig();

 private:
  platform::Preferences& prefs_;
};

// The hook for a recovery after an improper launch; in this system it hands
// every snapshot back unchanged and never forces a disconnect at start.
class ImproperLaunchVpnRecovery {
 public:
  static VpnPersistedStateSnapshot sanitizePersistedSnapshot(VpnPersistedStateSnapshot snapshot) { return snapshot; }
};

}  // namespace nelvo

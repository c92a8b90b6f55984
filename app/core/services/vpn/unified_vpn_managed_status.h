#pragma once
// The health the unified VPN service reports to its lifecycle manager.
#include "core/services/foundation/managed_service.h"
#include "core/services/vpn/vpn_metrics_store.h"
#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

class UnifiedVpnManagedStatus {
 public:
  // Critical until the first initialisation has run; then a warning while
  // more than five recent errors are held.
  static ServiceHealth checkHealth(const VpnMetricsStore& metrics, const VpnRuntimeState& runtime) {
    if (!runtime.isInitialized) return ServiceHealth::critical;
    return metrics.recentErrors.size() > 5 ? ServiceHealth::warning : ServiceHealth::healthy;
  }
};

}  // namespace nelvo

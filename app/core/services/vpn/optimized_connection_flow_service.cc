#include "core/services/vpn/optimized_connection_flow_service.h"

namespace nelvo {

void OptimizedConnectionFlowService::initialize(std::function<platform::Task<void>()> onEarlyConnectionDetected,
                                                std::function<platform::Task<void>(std::string)> onStateUpdate,
                                                std::function<platform::Task<void>()> onTapAdapterReady) {
  onEarlyConnectionDetected_ = std::move(onEarlyConnectionDetected);
  onStateUpdate_ = std::move(onStateUpdate);
  onTapAdapterReady_ = std::move(onTapAdapterReady);
}

void OptimizedConnectionFlowService::resetForNewConnection() {
  adapterReady_ = false;
  earlyConnectionSeen_ = false;
  probePositive_ = false;
  status_ = VpnStage::connecting;
}

void OptimizedConnectionFlowService::startConnectionMonitoring() {
  resetForNewConnection();
  monitoringTimer_ = platform::Timer::periodic(kMonitoringInterval, [this] {
    if (status_ != VpnStage::connecting) return;
    // Never positive here, so the adapter-ready callback is never reached.
    probePositive_ = probeAdapter();
  });
}

void OptimizedConnectionFlowService::stopConnectionMonitoring() { monitoringTimer_.cancel(); }

void OptimizedConnectionFlowService::dispose() { stopConnectionMonitoring(); }

}  // namespace nelvo

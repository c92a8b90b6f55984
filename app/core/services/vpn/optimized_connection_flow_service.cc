/*
 * Keeps the stage and flags of connection monitoring, which here are plain values that change only
 * when the methods are called. Starting resets them for a new connection, and stopping clears just
 * the running flag.
 */
#include "core/services/vpn/optimized_connection_flow_service.h"

namespace nelvo {

void OptimizedConnectionFlowService::initialize(std::function<platform::Task<void>()> onEarlyConnectionDetected,
                                                std::function<platform::Task<void>(std::string)> onStateUpdate,
                                                std::function<platform::Task<void>()> onTapAdapterReady) {
  onEarlyConnectionDetected_ = std::move(onEarlyConnectionDetected);
  onStateUpdate_ = std::move(onStateUpdate);
  onTapAdapterReady_ = std::move(onTapAdapterReady);
}

// The stage goes to connecting, not back to its initial disconnected.
void OptimizedConnectionFlowService::resetForNewConnection() {
  adapterReady_ = false;
  earlyConnectionSeen_ = false;
  status_ = VpnStage::connecting;
}

void OptimizedConnectionFlowService::startConnectionMonitoring() {
  resetForNewConnection();
  monitoring_ = true;
}

// The stage and adapter flag stay as they were, so status() still answers connecting after a stop.
void OptimizedConnectionFlowService::stopConnectionMonitoring() { monitoring_ = false; }

void OptimizedConnectionFlowService::dispose() { stopConnectionMonitoring(); }

}  // namespace nelvo

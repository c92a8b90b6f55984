#pragma once
// The connection-monitoring hooks the connect and disconnect pipelines start
// and stop: a status stage and a 2 s monitoring timer. Its probe looks for a
// virtual adapter through another system's command shell; on Linux there is
// none, so no program is started and none of its callbacks is ever called.
#include <functional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class OptimizedConnectionFlowService : public platform::ChangeNotifier {
 public:
  static constexpr platform::Millis kMonitoringInterval{2000};

  void initialize(std::function<platform::Task<void>()> onEarlyConnectionDetected,
                  std::function<platform::Task<void>(std::string)> onStateUpdate,
                  std::function<platform::Task<void>()> onTapAdapterReady);
  void startConnectionMonitoring();
  void stopConnectionMonitoring();
  void dispose();

  VpnStage status() const { return status_; }
  bool isMonitoring() const { return monitoringTimer_.isActive(); }
  bool adapterReady() const { return adapterReady_; }

 private:
  void resetForNewConnection();
  // The adapter probe of this platform: nothing to ask, nothing found.
  bool probeAdapter() const { return false; }

  VpnStage status_ = VpnStage::disconnected;
  bool adapterReady_ = false;
  bool earlyConnectionSeen_ = false;
  bool probePositive_ = false;
  platform::Timer monitoringTimer_;
  std::function<platform::Task<void>()> onEarlyConnectionDetected_;
  std::function<platform::Task<void>(std::string)> onStateUpdate_;
  std::function<platform::Task<void>()> onTapAdapterReady_;
};

}  // namespace nelvo

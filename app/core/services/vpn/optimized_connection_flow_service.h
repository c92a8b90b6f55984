#pragma once
// The connection-monitoring hooks the connect and disconnect pipelines start
// and stop: a status stage and whether monitoring runs. Elsewhere the
// monitoring probes for a virtual adapter through another system's command
// shell every two seconds; on Linux there is none to find, so no program is
// started, none of its callbacks is ever called, and no timer is armed: a
// probe that can only come back empty would wake the program every two
// seconds of a connection for nothing.
#include <functional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class OptimizedConnectionFlowService : public platform::ChangeNotifier {
 public:
  void initialize(std::function<platform::Task<void>()> onEarlyConnectionDetected,
                  std::function<platform::Task<void>(std::string)> onStateUpdate,
                  std::function<platform::Task<void>()> onTapAdapterReady);
  void startConnectionMonitoring();
  void stopConnectionMonitoring();
  void dispose();

  VpnStage status() const { return status_; }
  bool isMonitoring() const { return monitoring_; }
  bool adapterReady() const { return adapterReady_; }

 private:
  void resetForNewConnection();

  VpnStage status_ = VpnStage::disconnected;
  bool adapterReady_ = false;
  bool earlyConnectionSeen_ = false;
  bool monitoring_ = false;
  std::function<platform::Task<void>()> onEarlyConnectionDetected_;
  std::function<platform::Task<void>(std::string)> onStateUpdate_;
  std::function<platform::Task<void>()> onTapAdapterReady_;
};

}  // namespace nelvo

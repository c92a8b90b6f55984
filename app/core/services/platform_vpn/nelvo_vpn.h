#pragma once
// Static shortcuts to the platform VPN service.
#include <memory>

#include "platform/async/task.h"

namespace nelvo {

class PlatformVpnService;

class NelvoVpn {
 public:
  static platform::Task<void> stopVpn();
  static platform::Task<bool> isConnected();
  // Nothing to ask for on Linux.
  static platform::Task<void> requestBatteryOptimizationExemption();

 private:
  // The platform VPN service the composition root chose.
  static std::shared_ptr<PlatformVpnService> service();
};

}  // namespace nelvo

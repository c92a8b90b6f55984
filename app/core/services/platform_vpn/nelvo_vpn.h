#pragma once
// Static shortcuts to the platform VPN service.
#include <functional>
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

  // Where the service comes from (default: the shared LinuxVpnService); read
  // once, on first use.
  static void setServiceProvider(std::function<std::shared_ptr<PlatformVpnService>()> provider);
  static void resetForTests();
};

}  // namespace nelvo

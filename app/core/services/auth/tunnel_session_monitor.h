#pragma once
// Expiry monitoring of the tunnel session, provided by the connection layer.
#include <string>

#include "platform/async/task.h"

namespace nelvo {

class AuthService;

class TunnelSessionMonitor {
 public:
  virtual ~TunnelSessionMonitor() = default;
  virtual void scheduleMonitoring(AuthService& authService) = 0;
  virtual void cancelMonitoring() = 0;
  virtual platform::Task<void> onTunnelSessionExpired(std::string source, bool sessionAlreadyCleared) = 0;
};

}  // namespace nelvo

#pragma once
// The source of the one platform VPN service of the process: the unified VPN
// service, the static VPN shortcuts and the kill switch all share one engine.
#include <memory>

namespace nelvo {

class PlatformVpnService;

class VpnServiceFactory {
 public:
  // The process-wide platform VPN service (the shared Linux service unless
  // the composition root was given another), built on the first call.
  static std::shared_ptr<PlatformVpnService> createVpnService();
};

}  // namespace nelvo

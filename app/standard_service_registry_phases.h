#pragma once
// The registry's phases as the application runs them today: the platform
// phase registers the window and tray services; the cache and VPN phases use
// the stand-ins of core/placeholders until the real services land.
#include "core/services/foundation/app_service_registry.h"

namespace nelvo {

class StandardServiceRegistryPhases : public ServiceRegistryPhases {
 public:
  void registerCore(ServiceLocator& locator) override;
  platform::Task<void> cachePhase(ServiceLocator& locator) override;
  void platformPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle) override;
  platform::Task<void> vpnPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle) override;
  std::optional<ServiceType> coreVpnServiceType() const override;
};

}  // namespace nelvo

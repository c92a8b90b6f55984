#include "standard_service_registry_phases.h"

#include "core/placeholders/shell_placeholders.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/desktop_window_service.h"
#include "core/services/system_tray_service.h"

namespace nelvo {

void StandardServiceRegistryPhases::registerCore(ServiceLocator& locator) {
  ServiceRegistryPhases::registerCore(locator);
  // The tunnel service reaches the server list and configurations through these.
  AuthService& auth = AuthService::instance();
  auth.setServerFetchers(std::make_shared<AuthServerConfigFetcher>(auth.apiBaseUrl()),
                         std::make_shared<AuthServerListFetcher>(auth.apiBaseUrl()));
}

platform::Task<void> StandardServiceRegistryPhases::cachePhase(ServiceLocator&) {
  // No cache service exists yet: nothing to start or register.
  co_return;
}

void StandardServiceRegistryPhases::platformPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle) {
  DesktopWindowService& window = DesktopWindowService::instance();
  locator.registerStatic<DesktopWindowService>(window);
  lifecycle.registerService<DesktopWindowService>(std::shared_ptr<ManagedService>(&window, [](ManagedService*) {}));
  // The tray is started by the shell after the first frame.
  locator.registerStatic<SystemTrayService>(SystemTrayService::instance());
}

platform::Task<void> StandardServiceRegistryPhases::vpnPhase(ServiceLocator& locator, ServiceLifecycleManager&) {
  std::shared_ptr<placeholders::PlaceholderUnifiedVpnService> vpn = placeholders::PlaceholderIdleVpnService::bootstrap();
  locator.registerSingleton<placeholders::PlaceholderUnifiedVpnService>(vpn);
  placeholders::PlaceholderUnifiedVpnService::setRegistered(vpn);
  if (locator.isRegistered<SystemTrayService>()) SystemTrayService::instance().setUnifiedVpnService(vpn);
  co_return;
}

std::optional<ServiceType> StandardServiceRegistryPhases::coreVpnServiceType() const {
  return ServiceType::of<placeholders::PlaceholderUnifiedVpnService>();
}

}  // namespace nelvo

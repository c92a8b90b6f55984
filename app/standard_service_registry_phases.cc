#include "standard_service_registry_phases.h"

#include "core/placeholders/shell_placeholders.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/account/signup_router.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/standardized_config_cache_service.h"
#include "core/services/standardized_server_list_cache_service.h"
#include "core/services/desktop_window_service.h"
#include "core/services/system_tray_service.h"
#include "core/utils/app_logger.h"

namespace nelvo {

void StandardServiceRegistryPhases::registerCore(ServiceLocator& locator) {
  ServiceRegistryPhases::registerCore(locator);
  // The tunnel service reaches the server list and configurations through these.
  AuthService& auth = AuthService::instance();
  auth.setServerFetchers(std::make_shared<AuthServerConfigFetcher>(auth.apiBaseUrl()),
                         std::make_shared<AuthServerListFetcher>(auth.apiBaseUrl()));
}

namespace {

// A cache that cannot start (its folder is a link, or cannot be written) is
// logged; start-up goes on without it.
platform::Task<bool> startCache(platform::Task<void> initialization, std::string name) {
  try {
    co_await std::move(initialization);
    co_return true;
  } catch (const AppException& e) {
    AppLogger::error(name + " failed to start: " + e.technicalDetails(), "cache");
  } catch (const std::exception& e) {
    AppLogger::error(name + " failed to start: " + e.what(), "cache");
  }
  co_return false;
}

platform::Task<void> refreshServerListAfterAuthChange() {
  VpnServerRows rows = co_await StandardizedServerListCacheService::instance().refreshAfterAuthChange();
  (void)rows;
}

platform::Task<void> logOutOfConfigCache() { co_await StandardizedConfigCacheService::instance().onLogout(); }

platform::Task<void> clearAllCachedConfigs() { co_await StandardizedConfigCacheService::instance().clearAllConfigs(); }

}  // namespace

platform::Task<void> StandardServiceRegistryPhases::cachePhase(ServiceLocator& locator) {
  const std::string configName = "StandardizedConfigCacheService";
  bool configs = co_await startCache(StandardizedConfigCacheService::initializeService(), configName);
  if (configs) locator.registerStatic<StandardizedConfigCacheService>(StandardizedConfigCacheService::instance());
  const std::string listName = "StandardizedServerListCacheService";
  bool lists = co_await startCache(StandardizedServerListCacheService::initializeService(), listName);
  if (lists) locator.registerStatic<StandardizedServerListCacheService>(StandardizedServerListCacheService::instance());
  // Sign-out, a sign-in that changes the account, and a new account's
  // provisioning reach the caches through these.
  AuthLogoutService::setConfigCacheLogout(&logOutOfConfigCache);
  AccountAuthService::setConfigCacheClearer(&clearAllCachedConfigs);
  SignupRouter::setServerListRefresh(&refreshServerListAfterAuthChange);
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

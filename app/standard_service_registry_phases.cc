#include "standard_service_registry_phases.h"

#include "app_services.h"
#include "core/managers/server_manager.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/vpn_server_id_migration.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/location/location_service.h"
#include "core/services/shell/system_tray_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/events/app_event_bus.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"

namespace nelvo {

void StandardServiceRegistryPhases::registerCore(ServiceLocator& locator) {
  AppServices& services = AppServices::current();
  locator.registerStatic<AppEventBus>(services.eventBus());
  locator.registerStatic<AuthService>(services.authService());
  locator.registerStatic<UnifiedLockService>(services.locks());
  locator.registerStatic<LoadingStateManager>(services.loadingStates());
  locator.registerStatic<AtomicStateUpdateService>(services.atomicStateUpdates());
  services.connectServerFetchers();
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

}  // namespace

platform::Task<void> StandardServiceRegistryPhases::cachePhase(ServiceLocator& locator) {
  const std::string appName = "AppCacheService";
  bool app = co_await startCache(AppServices::current().appCache().start(), appName);
  const std::string configName = "StandardizedConfigCacheService";
  bool configs = co_await startCache(AppServices::current().configCache().start(), configName);
  const std::string listName = "StandardizedServerListCacheService";
  // A list cache without a list fetches one only after the migration: the
  // migration empties the list, and a fetch under way would be dropped and
  // made again.
  bool lists = co_await startCache(AppServices::current().serverListCache().start(false), listName);
  // The id migration works on started caches and before anyone else uses
  // them. A failure ends the phase; without all three caches it waits for a
  // start that has them (its flag stays unset either way).
  std::exception_ptr migrationFailure;
  if (app && configs && lists) {
    try {
      AppServices& services = AppServices::current();
      VpnServerIdMigration migration(platform::Preferences::instance(), services.appCache(), services.configCache(),
                                     services.serverListCache());
      co_await migration.migrateIfNeeded();
    } catch (...) {
      migrationFailure = std::current_exception();
    }
  } else {
    AppLogger::warning("Server id migration postponed: a cache did not start", "cache");
  }
  // One fetch for a start without a list, whoever asks for the list while it
  // runs. Signed out, the entry screens (story, sign-in) show no server: the
  // list is left to the main screen, which asks for it once after sign-in.
  if (lists && AppServices::current().serverListCache().startedSignedIn())
    AppServices::current().serverListCache().startDeferredRefreshIfEmpty();
  if (migrationFailure) std::rethrow_exception(migrationFailure);
  if (app) locator.registerStatic<AppCacheService>(AppServices::current().appCache());
  if (configs) locator.registerStatic<StandardizedConfigCacheService>(AppServices::current().configCache());
  if (lists) locator.registerStatic<StandardizedServerListCacheService>(AppServices::current().serverListCache());
  locator.registerStatic<ServerManager>(AppServices::current().serverManager());
  AppServices::current().connectCaches();
}

void StandardServiceRegistryPhases::platformPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle) {
  DesktopWindowService& window = AppServices::current().windowService();
  locator.registerStatic<DesktopWindowService>(window);
  lifecycle.registerService<DesktopWindowService>(std::shared_ptr<ManagedService>(&window, [](ManagedService*) {}));
  // The tray is started by the shell after the first frame.
  locator.registerStatic<SystemTrayService>(AppServices::current().trayService());
}

platform::Task<void> StandardServiceRegistryPhases::vpnPhase(ServiceLocator& locator,
                                                             ServiceLifecycleManager& lifecycle) {
  // Each collaborator the registry holds is handed in; one it lacks (a cache
  // that did not start) is the process-wide instance.
  auto configCache = locator.tryGet<StandardizedConfigCacheService>();
  auto locks = locator.tryGet<UnifiedLockService>();
  auto bus = locator.tryGet<AppEventBus>();
  std::shared_ptr<UnifiedVpnService> vpn = UnifiedVpnService::bootstrap(locks.get(), configCache.get(), bus.get());
  locator.registerSingleton<UnifiedVpnService>(vpn);
  lifecycle.registerService<UnifiedVpnService>(vpn);
  AppServices::current().connectUnifiedVpnService(locator, vpn);
  AppServices::current().locationService().configure(vpn);
  AppServices::current().serverManager().configure(vpn);
  co_return;
}

std::optional<ServiceType> StandardServiceRegistryPhases::coreVpnServiceType() const {
  return ServiceType::of<UnifiedVpnService>();
}

}  // namespace nelvo

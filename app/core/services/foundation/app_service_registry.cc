/*
 * Holds the table of services and runs the start-up that fills it. Start-up makes a new locator,
 * passes it through the phases in a fixed order, runs the lifecycle manager's start and only then
 * marks the registry initialized. Until that mark is set getService throws, while locator() gives
 * out the table as soon as it exists. Both work on the one State that state() returns.
 */
#include "core/services/foundation/app_service_registry.h"
#include "core/utils/error_text.h"

#include "core/events/app_event_bus.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/dev_trace.h"

namespace nelvo {

namespace {

// Falls back to the bare phases when none were installed, so start-up and its failure handler need
// no null check.
ServiceRegistryPhases& phasesOf(AppServiceRegistry::State& s) {
  if (!s.phases) s.phases = std::make_unique<ServiceRegistryPhases>();
  return *s.phases;
}

}  // namespace

nlohmann::json ServiceRegistration::toJson() const {
  return {{"serviceType", serviceType.name},
          {"implementationType", implementationType.name},
          {"registrationType", "ServiceRegistrationType.singleton"},
          {"dependencies", nlohmann::json::array()},
          {"isRequired", true},
          {"name", ""},
          {"hasSingletonInstance", instance != nullptr},
          {"isInitializing", false},
          {"metadata", nlohmann::json::object()}};
}

void ServiceLocator::registerSingleton(const ServiceType& type, const ServiceType& implementation,
                                       std::shared_ptr<void> instance) {
  // Replacing in place keeps the entry at its first position in the registration order.
  for (auto& r : registrations_) {
    if (r.serviceType == type) {
      r.implementationType = implementation;
      r.instance = std::move(instance);
      devTrace("Registered singleton: " + type.name);
      return;
    }
  }
  registrations_.push_back(ServiceRegistration{type, implementation, std::move(instance)});
  devTrace("Registered singleton: " + type.name);
}

bool ServiceLocator::isRegistered(const ServiceType& type) const {
  for (const auto& r : registrations_)
    if (r.serviceType == type) return true;
  return false;
}

std::shared_ptr<void> ServiceLocator::get(const ServiceType& type) {
  if (resolving_.count(type)) throw ServiceException("Circular dependency detected for service " + type.name);
  for (const auto& r : registrations_) {
    if (r.serviceType == type) {
      resolving_.insert(type);
      // The copy shares ownership, so a caller keeps its instance even if the type is registered
      // again later.
      auto instance = r.instance;
      resolving_.erase(type);
      return instance;
    }
  }
  throw ServiceException("Service of type " + type.name + " is not registered");
}

void registryTraceFailure(const ServiceType& type, std::exception_ptr error) {
  devTrace("Failed to resolve optional service " + type.name + ": " + errorDetails(error));
}

void ServiceRegistryPhases::registerCore(ServiceLocator&) {}
platform::Task<void> ServiceRegistryPhases::cachePhase(ServiceLocator&) { co_return; }
void ServiceRegistryPhases::platformPhase(ServiceLocator&, ServiceLifecycleManager&) {}
platform::Task<void> ServiceRegistryPhases::vpnPhase(ServiceLocator&, ServiceLifecycleManager&) { co_return; }
platform::Task<void> ServiceRegistryPhases::analyticsScreenView() { co_return; }

bool AppServiceRegistry::initialized() { return state().initialized; }
ServiceLocator* AppServiceRegistry::locator() { return state().locator.get(); }

std::shared_ptr<void> AppServiceRegistry::getService(const ServiceType& type) {
  if (!state().initialized || !state().locator) throw ServiceException("Service registry not initialized");
  return state().locator->get(type);
}

platform::Task<void> AppServiceRegistry::initialize() {
  auto& s = state();
  if (s.initialized) co_return;
  try {
    AppLogger::info("Initializing service lifecycle manager", "system");
    // Thrown inside the try block, so a missing manager is logged and meets the degraded-mode
    // check like other failures.
    if (!s.lifecycle) throw ServiceException("Service registry has no lifecycle manager");
    auto& lifecycle = *s.lifecycle;
    AppLogger::info("Service lifecycle manager set", "system");
    AppLogger::info("Initializing service locator", "system");
    // Drops the locator of an earlier failed attempt with its registrations; a raw pointer taken
    // from locator() before this is then stale.
    s.locator = std::make_unique<ServiceLocator>();
    AppLogger::info("Service locator set", "system");
    auto& locator = *s.locator;
    auto& p = phasesOf(s);
    // Each phase ends before the next begins, so a later one can look up what an earlier one
    // registered. initializeAll comes last, once the phases have had the lifecycle manager in
    // hand.
    p.registerCore(locator);
    co_await p.cachePhase(locator);
    p.platformPhase(locator, lifecycle);
    co_await p.vpnPhase(locator, lifecycle);
    co_await p.analyticsScreenView();
    co_await lifecycle.initializeAll();
    s.initialized = true;
    AppLogger::info("App services registered and initialized", "system");
  } catch (...) {
    auto error = std::current_exception();
    AppLogger::error("AppServiceRegistry initialization failed: " + errorDetails(error) + "\n", "system");
    // If analyticsScreenView throws after vpnPhase registered this type, the registry still counts
    // as initialized, although initializeAll has not run. The bare phases name no type, so with
    // them the error is rethrown and a later initialize starts over.
    auto vpnType = phasesOf(s).coreVpnServiceType();
    if (s.locator && vpnType && s.locator->isRegistered(*vpnType)) {
      s.initialized = true;
      AppLogger::warning("AppServiceRegistry continuing in degraded mode (core VPN available)", "system");
      co_return;
    }
    std::rethrow_exception(error);
  }
}

platform::Task<void> AppServiceRegistry::dispose() {
  if (!state().initialized) co_return;
  if (state().lifecycle) co_await state().lifecycle->disposeAll();
  // Cleared only after disposeAll ends, so lookups still work while services shut down. The
  // locator stays and keeps its instances alive.
  state().initialized = false;
}

}  // namespace nelvo

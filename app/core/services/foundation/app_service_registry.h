#pragma once
// The one place where process-wide services are registered by type and looked
// up by type; it also runs the start-up sequence of the service layer.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exceptions/app_exception.h"
#include "core/services/foundation/service_lifecycle_manager.h"
#include "core/services/foundation/service_type.h"
#include "platform/async/task.h"

namespace nelvo {

struct ServiceRegistration {
  ServiceType serviceType;
  ServiceType implementationType;
  std::shared_ptr<void> instance;
  nlohmann::json toJson() const;
};

class ServiceLocator {
 public:
  // A second registration under the same type replaces the first.
  void registerSingleton(const ServiceType& type, const ServiceType& implementation, std::shared_ptr<void> instance);
  template <typename T, typename Impl = T>
  void registerSingleton(std::shared_ptr<Impl> instance) {
    registerSingleton(ServiceType::of<T>(), ServiceType::of<Impl>(),
                      std::static_pointer_cast<void>(std::static_pointer_cast<T>(instance)));
  }
  // Registers a process-wide static instance without taking ownership.
  template <typename T>
  void registerStatic(T& instance) {
    registerSingleton<T>(std::shared_ptr<T>(&instance, [](T*) {}));
  }
  bool isRegistered(const ServiceType& type) const;
  template <typename T>
  bool isRegistered() const {
    return isRegistered(ServiceType::of<T>());
  }
  // Throws ServiceException when missing or when resolution re-enters itself.
  std::shared_ptr<void> get(const ServiceType& type);
  template <typename T>
  std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(get(ServiceType::of<T>()));
  }
  template <typename T>
  std::shared_ptr<T> tryGet();
  const std::vector<ServiceRegistration>& registrations() const { return registrations_; }

 private:
  std::vector<ServiceRegistration> registrations_;  // registration order
  std::set<ServiceType> resolving_;
};

// What each start-up phase registers. The standard phases grow as the
// application's services arrive; tests substitute their own.
class ServiceRegistryPhases {
 public:
  virtual ~ServiceRegistryPhases() = default;
  // Core services (event bus, auth, locks, loading states, atomic updates);
  // none by default.
  virtual void registerCore(ServiceLocator& locator);
  // Starts and registers the caches and the server manager.
  virtual platform::Task<void> cachePhase(ServiceLocator& locator);
  // Desktop window and tray services.
  virtual void platformPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle);
  // Bootstraps the unified VPN service and wires its consumers.
  virtual platform::Task<void> vpnPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle);
  virtual platform::Task<void> analyticsScreenView();
  // The type whose presence lets start-up go on in degraded mode after a failure.
  virtual std::optional<ServiceType> coreVpnServiceType() const { return std::nullopt; }
};

class AppServiceRegistry {
 public:
  // What the registry holds for one set of services (AppServices owns it).
  struct State {
    std::unique_ptr<ServiceLocator> locator;
    // None: the bare phases, which register nothing of the application.
    std::unique_ptr<ServiceRegistryPhases> phases;
    // Starts and disposes the registered long-lived services.
    ServiceLifecycleManager* lifecycle = nullptr;
    bool initialized = false;
  };

  static platform::Task<void> initialize();
  static platform::Task<void> dispose();

  template <typename T>
  static std::shared_ptr<T> getService() {
    return std::static_pointer_cast<T>(getService(ServiceType::of<T>()));
  }
  static std::shared_ptr<void> getService(const ServiceType& type);
  template <typename T>
  static std::shared_ptr<T> tryGetService() {
    if (!initialized()) return nullptr;
    return locator() ? locator()->tryGet<T>() : nullptr;
  }
  template <typename T>
  static bool hasService() {
    return locator() && locator()->isRegistered<T>();
  }

  static bool initialized();
  static ServiceLocator* locator();

 private:
  static State& state();
};

void registryTraceFailure(const ServiceType& type, std::exception_ptr error);

template <typename T>
std::shared_ptr<T> ServiceLocator::tryGet() {
  try {
    return get<T>();
  } catch (...) {
    registryTraceFailure(ServiceType::of<T>(), std::current_exception());
    return nullptr;
  }
}

}  // namespace nelvo

#pragma once
// Starts the registered long-lived services one after another in an order
// computed from priorities and dependencies (30 s each, 120 s for all), checks
// their health every 600 s and disposes them in reverse order.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services/foundation/async_operation_manager.h"
#include "core/services/foundation/managed_service.h"
#include "core/utils/error_text.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class ServiceLifecycleManager {
 public:
  // Service operations run through `operations`.
  explicit ServiceLifecycleManager(AsyncOperationManager& operations) : operations_(operations) {}

  static constexpr platform::Millis kServiceTimeout{30000};
  static constexpr platform::Millis kOverallTimeout{120000};
  static constexpr platform::Millis kMonitoringPeriod{600000};

  // Throws a state error "Cannot register services after initialization" once
  // initializeAll has completed.
  void registerService(const ServiceType& type, std::shared_ptr<ManagedService> service);
  template <typename T>
  void registerService(std::shared_ptr<ManagedService> service) {
    registerService(ServiceType::of<T>(), std::move(service));
  }

  // Fails when the whole start overruns 120 s, or when the registered services'
  // dependencies form a cycle ("Circular dependency detected for service T").
  platform::Task<void> initializeAll();
  platform::Task<void> disposeAll();

  // Runs `operation` through the operation queue as "ServiceOperation".
  template <typename T>
  platform::Task<T> handleAsyncOperation(std::function<platform::Task<T>()> operation, const std::string& context,
                                         std::optional<platform::Millis> timeout = std::nullopt,
                                         std::optional<int> maxRetries = std::nullopt);

  bool isInitialized() const { return initialized_; }
  std::vector<std::string> startOrderNames() const;
  std::vector<ServiceType> computeStartOrder() const;
  void runHealthChecks();
  void resetForTesting();

 private:
  struct Registered {
    ServiceType type;
    std::shared_ptr<ManagedService> service;
  };
  const Registered* find(const ServiceType& type) const;
  static platform::Task<bool> initializeSequence(ServiceLifecycleManager* self);
  static platform::Task<std::monostate> disposeSequence(ServiceLifecycleManager* self);
  static platform::Task<void> checkOne(std::shared_ptr<ManagedService> service);

  AsyncOperationManager& operations_;
  std::vector<Registered> services_;  // registration order
  std::vector<ServiceType> startOrder_;
  bool initialized_ = false;
  bool disposing_ = false;
  platform::Timer monitoring_;
};

void lifecycleTrace(const std::string& line);

template <typename T>
platform::Task<T> ServiceLifecycleManager::handleAsyncOperation(std::function<platform::Task<T>()> operation,
                                                                const std::string& context,
                                                                std::optional<platform::Millis> timeout,
                                                                std::optional<int> maxRetries) {
  lifecycleTrace("Starting async operation: ServiceOperation (context: " + context + ")");
  OperationConfig config;
  config.name = "ServiceOperation";
  config.priority = OperationPriority::high;
  config.timeout = timeout.value_or(platform::Millis(30000));
  config.maxRetries = maxRetries.value_or(2);
  try {
    T result = co_await operations_.execute<T>(std::move(operation), config);
    lifecycleTrace("Async operation completed: ServiceOperation");
    co_return result;
  } catch (...) {
    lifecycleTrace("Async operation failed: ServiceOperation - " + errorDetails(std::current_exception()));
    throw;
  }
}

}  // namespace nelvo

/*
 * Keeps a list of registered services and runs them through start, periodic health checks and
 * disposal. initializeAll() and disposeAll() wrap their sequences in handleAsyncOperation(), so
 * each whole sequence runs as one queued operation. The start sequence stores the computed order,
 * and disposal walks that stored order backwards. Registration has to come before the start;
 * disposal empties the list and opens registration again. One failing service does not stop the
 * others, in either direction.
 */
#include "core/services/foundation/service_lifecycle_manager.h"

#include <stdexcept>

#include "core/exceptions/app_exception.h"
#include "core/utils/dev_trace.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

void lifecycleTrace(const std::string& line) { devTrace(line); }

// The pointer refers into services_ and is good only until that vector changes, which is why
// callers copy the shared_ptr before they await.
const ServiceLifecycleManager::Registered* ServiceLifecycleManager::find(const ServiceType& type) const {
  for (const auto& r : services_)
    if (r.type == type) return &r;
  return nullptr;
}

void ServiceLifecycleManager::registerService(const ServiceType& type, std::shared_ptr<ManagedService> service) {
  if (initialized_) throw std::logic_error("Cannot register services after initialization");
  // A type registered twice keeps its first position and gets the new service, so the order among
  // equal priorities does not shift.
  for (auto& r : services_) {
    if (r.type == type) {
      r.service = std::move(service);
      lifecycleTrace("Registered service: " + r.service->metadata().name);
      return;
    }
  }
  services_.push_back(Registered{type, std::move(service)});
  lifecycleTrace("Registered service: " + services_.back().service->metadata().name);
}

// Makes one pass per priority and walks dependencies depth first, so a dependency comes before its
// dependent whatever its own priority. With critical C, high A and low L, where A depends on L,
// pass 0 adds C, pass 1 adds L and then A, and pass 3 finds L already placed.
std::vector<ServiceType> ServiceLifecycleManager::computeStartOrder() const {
  std::vector<ServiceType> order;
  auto inOrder = [&](const ServiceType& t) {
    for (const auto& o : order)
      if (o == t) return true;
    return false;
  };
  for (int p = 0; p <= static_cast<int>(ServicePriority::low); ++p) {
    std::set<ServiceType> visited;
    // Holds the types on the current walk only; a type leaves it once placed, so two services
    // sharing a dependency do not look like a cycle.
    std::set<ServiceType> resolving;
    std::function<void(const ServiceType&)> add = [&](const ServiceType& t) {
      if (visited.count(t) || inOrder(t)) return;
      const Registered* r = find(t);
      if (!r) return;
      // A type met again while its own dependencies are being added closes a
      // cycle; without this check the walk would never end.
      if (resolving.count(t)) throw ServiceException("Circular dependency detected for service " + t.name);
      resolving.insert(t);
      // A dependency that was not registered is skipped silently and does not hold back its
      // dependent.
      for (const auto& dep : r->service->metadata().dependencies)
        if (find(dep)) add(dep);
      resolving.erase(t);
      order.push_back(t);
      visited.insert(t);
    };
    for (const auto& r : services_)
      if (static_cast<int>(r.service->metadata().priority) == p) add(r.type);
  }
  return order;
}

std::vector<std::string> ServiceLifecycleManager::startOrderNames() const {
  std::vector<std::string> names;
  for (const auto& t : startOrder_)
    if (auto* r = find(t)) names.push_back(r->service->metadata().name);
  return names;
}

platform::Task<void> ServiceLifecycleManager::initializeAll() {
  if (initialized_) {
    lifecycleTrace("ServiceLifecycleManager already initialized");
    co_return;
  }
  // Zero retries replaces the default of two. The lambda holds this, so the manager must outlive
  // the operation.
  co_await handleAsyncOperation<bool>([this]() { return initializeSequence(this); }, "Initialize All Services",
                                      kOverallTimeout, 0);
}

platform::Task<bool> ServiceLifecycleManager::initializeSequence(ServiceLifecycleManager* self) {
  lifecycleTrace("Starting service initialization...");
  self->startOrder_ = self->computeStartOrder();
  auto names = self->startOrderNames();
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " → " : "") + names[i];
  lifecycleTrace("Service initialization order: " + joined);
  lifecycleTrace("ServiceLifecycleManager: Starting initialization of " + std::to_string(self->startOrder_.size()) +
                 " services: " + joined);
  bool tapInOrder = false, tapInMap = false;
  for (const auto& t : self->startOrder_) tapInOrder = tapInOrder || t.name.find("TapAdapter") != std::string::npos;
  for (const auto& r : self->services_) tapInMap = tapInMap || r.type.name.find("TapAdapter") != std::string::npos;
  lifecycleTrace(std::string("TapAdapter in start order: ") + (tapInOrder ? "true" : "false") +
                 ", in service map: " + (tapInMap ? "true" : "false"));

  std::vector<std::string> failed;
  // A copy, because startOrder_ may be changed by other code while a service start is suspended.
  auto order = self->startOrder_;
  for (const auto& type : order) {
    const Registered* r = self->find(type);
    if (!r) {
      lifecycleTrace("ServiceLifecycleManager: Service not found for type: " + type.name);
      continue;
    }
    // This shared_ptr keeps the service alive across the await even if the registry is cleared
    // meanwhile.
    auto service = r->service;
    const std::string name = service->metadata().name;
    if (name.find("TapAdapter") != std::string::npos) {
      lifecycleTrace("TapAdapter: starting " + name);
      lifecycleTrace("TapAdapter: priority " + servicePriorityText(service->metadata().priority));
      lifecycleTrace("TapAdapter: state " + serviceStateText(service->metadata().state));
    }
    lifecycleTrace("Initializing " + name + "...");
    auto started = platform::Clock::current().monotonicNow();
    try {
      // The limit applies to each service separately. An overrun is noted like any other failure
      // and the loop moves on, so services that depend on this one are still started.
      co_await platform::withTimeout<void>(service->initialize(), kServiceTimeout);
      auto took = platform::Clock::current().monotonicNow() - started;
      lifecycleTrace(name + " initialized in " + std::to_string(took.count()) + "ms");
    } catch (const platform::TimeoutError&) {
      ServiceInitializationException timeout(name);
      lifecycleTrace("Failed to initialize " + name + ": " + timeout.technicalDetails());
      failed.push_back(name);
    } catch (...) {
      lifecycleTrace("Failed to initialize " + name + ": " + errorDetails(std::current_exception()));
      failed.push_back(name);
    }
  }
  if (!failed.empty()) {
    std::string list;
    for (std::size_t i = 0; i < failed.size(); ++i) list += (i ? ", " : "") + failed[i];
    lifecycleTrace("Some optional services failed to initialize: " + list);
  }
  // Monitoring begins only after the loop, so its checks do not run in the middle of the start
  // sequence.
  self->monitoring_ = platform::Timer::periodic(kMonitoringPeriod, [self] { self->runHealthChecks(); });
  self->initialized_ = true;
  lifecycleTrace("All services initialized successfully");
  co_return true;
}

// Runs detached, with nobody to receive an exception, so a failure ends up in the metadata
// instead. The shared_ptr parameter keeps the service alive until the check ends.
platform::Task<void> ServiceLifecycleManager::checkOne(std::shared_ptr<ManagedService> service) {
  try {
    service->metadata().health = co_await service->checkHealth();
  } catch (...) {
    auto text = errorDetails(std::current_exception());
    service->metadata().health = ServiceHealth::critical;
    service->metadata().lastError = text;
    lifecycleTrace("Health check failed for " + service->metadata().name + ": " + text);
  }
}

void ServiceLifecycleManager::runHealthChecks() {
  auto services = services_;
  // The checks are spawned without being awaited, so a slow one does not hold back the rest.
  for (const auto& r : services) platform::spawn(checkOne(r.service));
}

platform::Task<void> ServiceLifecycleManager::disposeAll() {
  if (disposing_) co_return;
  // Set before the first suspension so that a second call returns at once; disposeSequence()
  // clears it at the end.
  disposing_ = true;
  co_await handleAsyncOperation<std::monostate>([this]() { return disposeSequence(this); }, "Dispose All Services");
}

// Returns monostate because handleAsyncOperation() stores its result in a variable of type T,
// which void cannot be.
platform::Task<std::monostate> ServiceLifecycleManager::disposeSequence(ServiceLifecycleManager* self) {
  lifecycleTrace("Disposing all services...");
  self->monitoring_.cancel();
  auto order = self->startOrder_;
  // Going backwards disposes dependents before what they depend on: a start order of C, L, A is
  // disposed as A, L, C.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Registered* r = self->find(*it);
    if (!r) continue;
    auto service = r->service;
    const std::string name = service->metadata().name;
    lifecycleTrace("Disposing " + name + "...");
    try {
      co_await service->dispose();
      lifecycleTrace(name + " disposed");
    } catch (...) {
      lifecycleTrace("Error disposing " + name + ": " + errorDetails(std::current_exception()));
    }
  }
  // Only services in the start order had dispose() called; if no start ever ran, that order is
  // empty and the services are just dropped here.
  self->services_.clear();
  self->startOrder_.clear();
  self->initialized_ = false;
  self->disposing_ = false;
  lifecycleTrace("All services disposed");
  co_return std::monostate{};
}

// Drops the services without calling dispose() on them.
void ServiceLifecycleManager::resetForTesting() {
  services_.clear();
  startOrder_.clear();
  initialized_ = false;
  disposing_ = false;
  monitoring_.cancel();
}

}  // namespace nelvo

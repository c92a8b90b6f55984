/*
 * Drives a service through its states and records the progress in its metadata, which the text and
 * JSON functions turn into readable output. initialize() runs the subclass hook and then starts a
 * timer whose ticks spawn runHealthCheck(); that awaits checkHealth() and writes the answer back
 * to the metadata. dispose() stops the timer before it runs the disposal hook. The state field
 * doubles as the guard against repeated calls, so both methods change it before they first
 * suspend.
 */
#include "core/services/foundation/managed_service.h"
#include "core/utils/error_text.h"

#include "core/utils/dev_trace.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
}  // namespace

// The enum value is the index, so the names must stay in declaration order: high is 1 and gives
// "ServicePriority.high".
std::string servicePriorityText(ServicePriority p) {
  static const char* n[] = {"critical", "high", "medium", "low"};
  return std::string("ServicePriority.") + n[static_cast<int>(p)];
}
std::string serviceStateText(ServiceState s) {
  static const char* n[] = {"uninitialized", "initializing", "initialized", "failed", "disposing", "disposed"};
  return std::string("ServiceState.") + n[static_cast<int>(s)];
}
std::string serviceHealthText(ServiceHealth h) {
  static const char* n[] = {"unknown", "healthy", "warning", "critical"};
  return std::string("ServiceHealth.") + n[static_cast<int>(h)];
}

// Needs both stamps: a start of 1000 and an end of 1250 give 250 ms, while a start that is still
// running or has failed has no end stamp and gives nullopt.
std::optional<platform::Millis> ServiceMetadata::initializationDuration() const {
  if (!initializationStartTimeMs || !initializationEndTimeMs) return std::nullopt;
  return platform::Millis(*initializationEndTimeMs - *initializationStartTimeMs);
}

std::string ServiceMetadata::toString() const {
  auto d = initializationDuration();
  return "ServiceMetadata(name: " + name + ", state: " + serviceStateText(state) +
         ", health: " + serviceHealthText(health) + ", duration: " + (d ? std::to_string(d->count()) : "null") +
         "ms)";
}

nlohmann::json ServiceMetadata::toJson() const {
  auto d = initializationDuration();
  nlohmann::json deps = nlohmann::json::array();
  for (const auto& t : dependencies) deps.push_back(t.name);
  return {{"name", name},
          {"type", type.name},
          {"priority", servicePriorityText(priority)},
          {"state", serviceStateText(state)},
          {"health", serviceHealthText(health)},
          {"isRequired", isRequired},
          {"version", version},
          {"initDuration", d ? nlohmann::json(d->count()) : nlohmann::json()},
          {"restartCount", restartCount},
          {"lastError", lastError},
          {"dependencies", deps}};
}

BaseManagedService::BaseManagedService(std::string name, ServicePriority priority, ServiceType type,
                                       std::vector<ServiceType> dependencies)
    : metadata_(std::move(name), std::move(type), priority, std::move(dependencies)) {}

platform::Task<void> BaseManagedService::runHealthCheck(platform::AliveToken alive, BaseManagedService* self) {
  // Critical is the starting value so that a check that throws leaves it in place.
  ServiceHealth health = ServiceHealth::critical;
  std::string error;
  try {
    health = co_await self->checkHealth();
  } catch (...) {
    error = errorText(std::current_exception());
  }
  // The service may be destroyed while its check is suspended, so self must not be touched again
  // before this test.
  if (alive.expired()) co_return;
  self->metadata_.health = health;
  if (!error.empty()) self->metadata_.lastError = error;
}

platform::Task<void> BaseManagedService::initialize() {
  // A failed service may be started again. In the other states the call returns at once, even
  // while another start is still running, so returning does not prove that the service is ready.
  if (metadata_.state != ServiceState::uninitialized && metadata_.state != ServiceState::failed) co_return;
  auto& clock = platform::Clock::current();
  metadata_.state = ServiceState::initializing;
  metadata_.initializationStartTimeMs = clock.wallNowMs();
  try {
    co_await performInitialization();
  } catch (...) {
    auto error = std::current_exception();
    metadata_.state = ServiceState::failed;
    metadata_.lastError = errorText(error);
    metadata_.health = ServiceHealth::critical;
    // Set on failure as well as on success: it says that an attempt has ended, not how.
    signalled_ = true;
    devTrace("Service initialization failed: " + metadata_.name + " - " + metadata_.lastError);
    std::rethrow_exception(error);
  }
  metadata_.state = ServiceState::initialized;
  metadata_.initializationEndTimeMs = platform::Clock::current().wallNowMs();
  metadata_.health = ServiceHealth::healthy;
  signalled_ = true;
  // Started only after success, every five minutes. The spawned check gets its own token because
  // it can outlast the tick that launched it.
  healthTimer_ = platform::Timer::periodic(
      platform::Millis(300000),
      platform::guard(alive_.token(), [this] { platform::spawn(runHealthCheck(alive_.token(), this)); }));
  devTrace("Service initialized: " + metadata_.name);
}

platform::Task<void> BaseManagedService::dispose() {
  if (metadata_.state == ServiceState::disposing || metadata_.state == ServiceState::disposed) co_return;
  metadata_.state = ServiceState::disposing;
  healthTimer_.cancel();
  try {
    co_await performDisposal();
  } catch (...) {
    // The error is recorded but not rethrown, and the state stays disposing, so a later dispose()
    // returns at once.
    metadata_.lastError = errorText(std::current_exception());
    devTrace("Service disposal error: " + metadata_.name + " - " + metadata_.lastError);
    co_return;
  }
  metadata_.state = ServiceState::disposed;
  metadata_.health = ServiceHealth::unknown;
  devTrace("Service disposed: " + metadata_.name);
}

platform::Task<ServiceHealth> BaseManagedService::checkHealth() {
  switch (metadata_.state) {
    case ServiceState::initialized: co_return ServiceHealth::healthy;
    case ServiceState::failed: co_return ServiceHealth::critical;
    default: co_return ServiceHealth::unknown;
  }
}

}  // namespace nelvo

/*
 * Separates what a manager needs from a service, the ManagedService interface, from the
 * bookkeeping that BaseManagedService does around two subclass hooks. Progress is kept in one
 * ServiceMetadata record, which metadata() exposes by mutable reference, so a holder of the
 * interface can update health and errors too. A subclass supplies the hooks and may override
 * checkHealth() when the state alone does not tell its health.
 */
#pragma once
// The lifecycle contract of long-lived services and its common base.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/services/foundation/service_type.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

// The numeric order matters: the start order is computed in passes from critical, 0, to low, 3,
// and servicePriorityText() indexes its table by value.
enum class ServicePriority { critical, high, medium, low };
enum class ServiceState { uninitialized, initializing, initialized, failed, disposing, disposed };
enum class ServiceHealth { unknown, healthy, warning, critical };
std::string servicePriorityText(ServicePriority p);  // "ServicePriority.high"
std::string serviceStateText(ServiceState s);
std::string serviceHealthText(ServiceHealth h);

struct ServiceMetadata {
  ServiceMetadata(std::string name, ServiceType type, ServicePriority priority,
                  std::vector<ServiceType> dependencies = {})
      : name(std::move(name)), type(std::move(type)), priority(priority), dependencies(std::move(dependencies)) {}
  std::string name;
  ServiceType type;
  ServicePriority priority;
  std::vector<ServiceType> dependencies;
  platform::Millis initializationTimeout{30000};
  bool isRequired = false;
  std::string version = "1.0.0";
  ServiceState state = ServiceState::uninitialized;
  ServiceHealth health = ServiceHealth::unknown;
  std::optional<std::int64_t> initializationStartTimeMs;
  std::optional<std::int64_t> initializationEndTimeMs;
  // Holds the latest recorded failure; a later success does not clear it.
  std::string lastError;
  int restartCount = 0;

  std::optional<platform::Millis> initializationDuration() const;
  std::string toString() const;
  nlohmann::json toJson() const;
};

class ManagedService {
 public:
  virtual ~ManagedService() = default;
  virtual ServiceMetadata& metadata() = 0;
  virtual platform::Task<void> initialize() = 0;
  virtual platform::Task<void> dispose() = 0;
  virtual platform::Task<ServiceHealth> checkHealth() = 0;
};

class BaseManagedService : public ManagedService {
 public:
  BaseManagedService(std::string name, ServicePriority priority, ServiceType type,
                     std::vector<ServiceType> dependencies = {});
  ServiceMetadata& metadata() override { return metadata_; }
  platform::Task<void> initialize() override;
  platform::Task<void> dispose() override;
  platform::Task<ServiceHealth> checkHealth() override;
  bool hasInitializedSignal() const { return signalled_; }

 protected:
  // An exception from this hook marks the service failed and reaches the caller of initialize();
  // one from performDisposal() is only recorded.
  virtual platform::Task<void> performInitialization() = 0;
  virtual platform::Task<void> performDisposal() = 0;

 private:
  static platform::Task<void> runHealthCheck(platform::AliveToken alive, BaseManagedService* self);
  ServiceMetadata metadata_;
  bool signalled_ = false;
  platform::Timer healthTimer_;
  // Declared last and so destroyed first, before the timer and the metadata that a pending health
  // check would use.
  platform::AliveScope alive_;
};

}  // namespace nelvo

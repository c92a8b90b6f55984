#pragma once
// TEMPORARY stand-ins for services that are built elsewhere and do not exist
// yet: the managed-service base, the unified VPN service, the connection state
// store, the operation locks and the service registry. The window and tray
// services talk only to these small types; each one is replaced by the real
// service when it lands, and this file goes away with the last of them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo::placeholders {

// Stand-in for ServiceHealth / ServicePriority of the managed-service lifecycle.
enum class PlaceholderServiceHealth { unknown, healthy, warning, critical };
enum class PlaceholderServicePriority { critical, high, medium, low };

// Stand-in for BaseManagedService: name, priority, start and end work.
class PlaceholderManagedService {
 public:
  PlaceholderManagedService(std::string name, PlaceholderServicePriority priority)
      : name_(std::move(name)), priority_(priority) {}
  virtual ~PlaceholderManagedService() = default;

  const std::string& serviceName() const { return name_; }
  PlaceholderServicePriority priority() const { return priority_; }

  virtual platform::Task<void> initialize();
  virtual platform::Task<void> dispose();
  virtual PlaceholderServiceHealth checkHealth() = 0;

 protected:
  virtual platform::Task<void> performInitialization() = 0;
  virtual platform::Task<void> performDisposal() = 0;

 private:
  std::string name_;
  PlaceholderServicePriority priority_;
};

// Stand-in for VpnConnectionState (same values, same order).
enum class PlaceholderVpnConnectionState {
  disconnected,
  preparing,
  waitingConnection,
  connecting,
  authenticating,
  connected,
  disconnecting,
  paused,
  error,
  unknown,
};

// Stand-in for what the tray uses of UnifiedVpnService.
class PlaceholderUnifiedVpnService {
 public:
  virtual ~PlaceholderUnifiedVpnService() = default;
  virtual platform::Task<bool> isActuallyConnected() = 0;
  virtual PlaceholderVpnConnectionState runtimeState() const = 0;
  virtual bool isConnecting() const = 0;
  virtual platform::Task<void> disconnectVpn(bool force, std::string origin) = 0;
};

// Stand-in for VpnConnectionStateStore: the current state and change listeners.
class PlaceholderVpnConnectionStateStore {
 public:
  static PlaceholderVpnConnectionStateStore& instance();

  PlaceholderVpnConnectionState state() const { return state_; }
  // Changes the state and calls the listeners at once.
  void setState(PlaceholderVpnConnectionState state);
  [[nodiscard]] platform::Subscription addListener(std::function<void()> listener);

 private:
  PlaceholderVpnConnectionState state_ = PlaceholderVpnConnectionState::disconnected;
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
};

// Stand-in for UnifiedLockService::isOperationActive.
class PlaceholderUnifiedLockService {
 public:
  static PlaceholderUnifiedLockService& instance();
  bool isOperationActive(const std::string& name) const;
  void setOperationActive(const std::string& name, bool active);

 private:
  std::map<std::string, bool> active_;
};

// Stand-in for AppServiceRegistry: the VPN service lookup and disposal in
// reverse order of registration.
class PlaceholderAppServiceRegistry {
 public:
  static PlaceholderAppServiceRegistry& instance();

  std::shared_ptr<PlaceholderUnifiedVpnService> tryGetUnifiedVpnService() const { return vpn_; }
  void setUnifiedVpnService(std::shared_ptr<PlaceholderUnifiedVpnService> vpn) { vpn_ = std::move(vpn); }

  void registerManaged(PlaceholderManagedService* service);
  void clear();
  // Disposes the registered services, the last registered first; a failing
  // disposal does not stop the others.
  platform::Task<void> dispose();

 private:
  std::shared_ptr<PlaceholderUnifiedVpnService> vpn_;
  std::vector<PlaceholderManagedService*> services_;
};

}  // namespace nelvo::placeholders

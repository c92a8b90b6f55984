#pragma once
// TEMPORARY stand-ins for the parts of VPN connection control that the tray
// needs and that do not exist yet: the connection state, the unified VPN
// service and its connection state store. The tray talks only to these small
// types; each is replaced by the real one when it lands, and this file goes
// away with the last of them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo::placeholders {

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

  // Stand-in for AppServiceRegistry::tryGetService<UnifiedVpnService>():
  // null until a VPN service exists.
  static std::shared_ptr<PlaceholderUnifiedVpnService> registered();
  static void setRegistered(std::shared_ptr<PlaceholderUnifiedVpnService> service);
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

}  // namespace nelvo::placeholders

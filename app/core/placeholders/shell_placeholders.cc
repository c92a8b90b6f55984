#include "core/placeholders/shell_placeholders.h"

#include <algorithm>

namespace nelvo::placeholders {

platform::Task<void> PlaceholderManagedService::initialize() { co_await performInitialization(); }

platform::Task<void> PlaceholderManagedService::dispose() { co_await performDisposal(); }

PlaceholderVpnConnectionStateStore& PlaceholderVpnConnectionStateStore::instance() {
  static auto* store = new PlaceholderVpnConnectionStateStore();
  return *store;
}

void PlaceholderVpnConnectionStateStore::setState(PlaceholderVpnConnectionState state) {
  state_ = state;
  auto snapshot = listeners_;
  for (auto& [id, listener] : snapshot)
    if (listeners_.contains(id)) listener();
}

platform::Subscription PlaceholderVpnConnectionStateStore::addListener(std::function<void()> listener) {
  int id = nextId_++;
  listeners_[id] = std::move(listener);
  return platform::Subscription([this, id] { listeners_.erase(id); });
}

PlaceholderUnifiedLockService& PlaceholderUnifiedLockService::instance() {
  static auto* locks = new PlaceholderUnifiedLockService();
  return *locks;
}

bool PlaceholderUnifiedLockService::isOperationActive(const std::string& name) const {
  auto it = active_.find(name);
  return it != active_.end() && it->second;
}

void PlaceholderUnifiedLockService::setOperationActive(const std::string& name, bool active) { active_[name] = active; }

PlaceholderAppServiceRegistry& PlaceholderAppServiceRegistry::instance() {
  static auto* registry = new PlaceholderAppServiceRegistry();
  return *registry;
}

void PlaceholderAppServiceRegistry::registerManaged(PlaceholderManagedService* service) {
  if (std::find(services_.begin(), services_.end(), service) == services_.end()) services_.push_back(service);
}

void PlaceholderAppServiceRegistry::clear() {
  services_.clear();
  vpn_.reset();
}

platform::Task<void> PlaceholderAppServiceRegistry::dispose() {
  auto services = services_;
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    try {
      co_await (*it)->dispose();
    } catch (...) {
    }
  }
}

}  // namespace nelvo::placeholders

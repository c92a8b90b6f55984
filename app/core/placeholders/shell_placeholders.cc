#include "core/placeholders/shell_placeholders.h"

namespace nelvo::placeholders {

namespace {
std::shared_ptr<PlaceholderUnifiedVpnService>& registeredVpn() {
  static auto* vpn = new std::shared_ptr<PlaceholderUnifiedVpnService>();
  return *vpn;
}
}  // namespace

std::shared_ptr<PlaceholderUnifiedVpnService> PlaceholderUnifiedVpnService::registered() { return registeredVpn(); }

void PlaceholderUnifiedVpnService::setRegistered(std::shared_ptr<PlaceholderUnifiedVpnService> service) {
  registeredVpn() = std::move(service);
}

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

}  // namespace nelvo::placeholders

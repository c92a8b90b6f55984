#include "core/services/platform_vpn/nelvo_vpn.h"

#include "core/services/platform_vpn/linux/linux_vpn_service.h"

namespace nelvo {

namespace {
std::function<std::shared_ptr<PlatformVpnService>()>& provider() {
  static std::function<std::shared_ptr<PlatformVpnService>()> p;
  return p;
}
std::shared_ptr<PlatformVpnService>& cached() {
  static std::shared_ptr<PlatformVpnService> s;
  return s;
}
std::shared_ptr<PlatformVpnService> service() {
  if (!cached()) cached() = provider() ? provider()() : LinuxVpnService::shared();
  return cached();
}
}  // namespace

void NelvoVpn::setServiceProvider(std::function<std::shared_ptr<PlatformVpnService>()> p) { provider() = std::move(p); }
void NelvoVpn::resetForTests() {
  provider() = nullptr;
  cached().reset();
}

platform::Task<void> NelvoVpn::stopVpn() {
  auto s = service();
  co_await s->stopVpn();
}

platform::Task<bool> NelvoVpn::isConnected() {
  auto s = service();
  co_return co_await s->isConnected();
}

platform::Task<void> NelvoVpn::requestBatteryOptimizationExemption() { co_return; }

}  // namespace nelvo

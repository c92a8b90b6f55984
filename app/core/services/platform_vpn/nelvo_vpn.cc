/*
 * Forwards the static VPN calls to the chosen platform service, holding a shared pointer to it
 * until the awaited call ends.
 */
#include "core/services/platform_vpn/nelvo_vpn.h"

#include "core/services/platform_vpn/platform_vpn_service.h"

namespace nelvo {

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

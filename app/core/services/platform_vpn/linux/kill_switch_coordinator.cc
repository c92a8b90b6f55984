/*
 * Forwards VPN connection events to the platform service's kill-switch steps, each forwarding hook
 * asking _shouldApplyOnDisconnect() first. That gate answers false, so the hooks return before
 * they log or reach the service. Removal has no gate: startStartupRemoval() spawns
 * disarmWhenProductDisabled(), which switches the kill switch off through the service. Both paths
 * obtain the service through service() at the moment a step runs.
 */
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/utils/error_text.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "core/utils/app_logger.h"
#include "core/utils/failure_log.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

const char* kKillSwitchCoordinatorCategory = "vpn";

// Takes the shared pointer by value, so the coroutine frame keeps the service alive after
// onVpnDisconnectEnd() has returned.
platform::Task<void> runDisconnectEnd(std::shared_ptr<KillSwitchPlatformService> service) {
  try {
    co_await service->killSwitchOnDisconnectEnd();
  } catch (...) {
    // the platform service logs its own failures
  }
}

}  // namespace

void KillSwitchCoordinator::setPlatformServiceProvider(ServiceProvider provider) { provider_ = std::move(provider); }

std::shared_ptr<KillSwitchPlatformService> KillSwitchCoordinator::service() {
  // The platform VPN service: it builds the engine before any kill-switch step.
  auto s = provider_ ? provider_() : defaultProvider_();
  // A null service becomes an exception, so callers handle "none yet" and a throwing provider in
  // the same catch.
  if (!s) throw std::runtime_error("platform VPN service unavailable");
  return s;
}

platform::Task<bool> KillSwitchCoordinator::_shouldApplyOnDisconnect() { co_return false; }

platform::Task<void> KillSwitchCoordinator::onVpnConnectStartedWatcher() {
  const bool gate = co_await _shouldApplyOnDisconnect();
  if (!gate) co_return;
  AppLogger::info("KS coordinator: connect watcher started", kKillSwitchCoordinatorCategory);
  std::shared_ptr<KillSwitchPlatformService> s;
  try {
    s = service();
  } catch (...) {
    co_return;
  }
  // 60 polls with 500 ms between them wait about 30 seconds, plus the time the probes take.
  for (int i = 0; i < kWatcherPolls; ++i) {
    bool connected = false;
    try {
      connected = co_await s->isConnected();
    } catch (...) {
      // A failed probe counts as not connected and uses up one poll; the loop goes on.
      connected = false;
    }
    if (connected) {
      co_await onVpnConnected();
      co_return;
    }
    co_await platform::delay(std::chrono::milliseconds(kWatcherIntervalMs));
  }
  AppLogger::warning("KS coordinator: connect watcher timed out", kKillSwitchCoordinatorCategory);
}

platform::Task<void> KillSwitchCoordinator::onVpnConnected() {
  const bool gate = co_await _shouldApplyOnDisconnect();
  if (!gate) co_return;
  AppLogger::info("KS coordinator: onVpnConnected", kKillSwitchCoordinatorCategory);
  try {
    auto s = service();
    co_await s->reconcileKillSwitchOnConnect();
  } catch (...) {
    // the platform service logs its own failures
  }
}

platform::Task<void> KillSwitchCoordinator::onVpnDisconnectBegin() {
  const bool gate = co_await _shouldApplyOnDisconnect();
  if (!gate) co_return;
  AppLogger::info("KS coordinator: disconnect begin", kKillSwitchCoordinatorCategory);
  try {
    auto s = service();
    co_await s->killSwitchOnDisconnectBegin();
  } catch (...) {
    // the platform service logs its own failures
  }
}

platform::Task<void> KillSwitchCoordinator::onVpnDisconnectEnd() {
  const bool gate = co_await _shouldApplyOnDisconnect();
  if (!gate) co_return;
  AppLogger::info("KS coordinator: disconnect end (bg=true)", kKillSwitchCoordinatorCategory);
  std::shared_ptr<KillSwitchPlatformService> s;
  try {
    s = service();
  } catch (...) {
    co_return;
  }
  platform::spawn(runDisconnectEnd(std::move(s)));
}

platform::Task<void> KillSwitchCoordinator::onServerSelected() { co_return; }

platform::Task<void> KillSwitchCoordinator::disarmWhenProductDisabled() {
  AppLogger::info("KS coordinator: disarming legacy desktop rules (product disabled)", kKillSwitchCoordinatorCategory);
  auto step = warnFailureInline("KS coordinator: legacy disarm failed: ", kKillSwitchCoordinatorCategory);
  // service() is called inside _disarmLegacyRules(), so a missing service is reported as a failed
  // disarm too.
  co_await platform::logged(std::move(step), _disarmLegacyRules());
}

platform::Task<void> KillSwitchCoordinator::_disarmLegacyRules() {
  auto s = service();
  co_await s->setKillSwitchEnabled(false);
}

// The spawned task uses this object after the call returns, so the coordinator must outlive it.
void KillSwitchCoordinator::startStartupRemoval() { platform::spawn(disarmWhenProductDisabled()); }

}  // namespace nelvo

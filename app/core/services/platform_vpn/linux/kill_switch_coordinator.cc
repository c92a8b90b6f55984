#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

const char* kCategory = "vpn";

std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

platform::Task<void> runDisconnectEnd(std::shared_ptr<KillSwitchPlatformService> service) {
  try {
    co_await service->killSwitchOnDisconnectEnd();
  } catch (...) {
    // the platform service logs its own failures
  }
}

}  // namespace

KillSwitchCoordinator& KillSwitchCoordinator::instance() {
  static auto* coordinator = new KillSwitchCoordinator();
  return *coordinator;
}

void KillSwitchCoordinator::setPlatformServiceProvider(ServiceProvider provider) { provider_ = std::move(provider); }

std::shared_ptr<KillSwitchPlatformService> KillSwitchCoordinator::service() {
  if (provider_) {
    auto s = provider_();
    if (!s) throw std::runtime_error("platform VPN service unavailable");
    return s;
  }
  return LinuxKillSwitchOperations::shared();
}

platform::Task<bool> KillSwitchCoordinator::_shouldApplyOnDisconnect() { co_return false; }

platform::Task<void> KillSwitchCoordinator::onVpnConnectStartedWatcher() {
  if (!co_await _shouldApplyOnDisconnect()) co_return;
  try {
    AppLogger::info("KS coordinator: connect watcher started", kCategory);
    auto s = service();
    for (int i = 0; i < kWatcherPolls; ++i) {
      if (co_await s->isConnected()) {
        co_await onVpnConnected();
        co_return;
      }
      co_await platform::delay(std::chrono::milliseconds(kWatcherIntervalMs));
    }
    AppLogger::warning("KS coordinator: connect watcher timed out", kCategory);
  } catch (...) {
  }
}

platform::Task<void> KillSwitchCoordinator::onVpnConnected() {
  if (!co_await _shouldApplyOnDisconnect()) co_return;
  try {
    AppLogger::info("KS coordinator: onVpnConnected", kCategory);
    co_await service()->reconcileKillSwitchOnConnect();
  } catch (...) {
  }
}

platform::Task<void> KillSwitchCoordinator::onVpnDisconnectBegin() {
  if (!co_await _shouldApplyOnDisconnect()) co_return;
  try {
    AppLogger::info("KS coordinator: disconnect begin", kCategory);
    co_await service()->killSwitchOnDisconnectBegin();
  } catch (...) {
  }
}

platform::Task<void> KillSwitchCoordinator::onVpnDisconnectEnd() {
  if (!co_await _shouldApplyOnDisconnect()) co_return;
  try {
    AppLogger::info("KS coordinator: disconnect end (bg=true)", kCategory);
    platform::spawn(runDisconnectEnd(service()));
  } catch (...) {
  }
}

platform::Task<void> KillSwitchCoordinator::onServerSelected() { co_return; }

platform::Task<void> KillSwitchCoordinator::disarmWhenProductDisabled() {
  AppLogger::info("KS coordinator: disarming legacy desktop rules (product disabled)", kCategory);
  std::exception_ptr failure;
  try {
    auto s = service();
    co_await s->setKillSwitchEnabled(false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) AppLogger::warning("KS coordinator: legacy disarm failed: " + errorText(failure), kCategory);
}

void KillSwitchCoordinator::startStartupRemoval() { platform::spawn(instance().disarmWhenProductDisabled()); }

}  // namespace nelvo

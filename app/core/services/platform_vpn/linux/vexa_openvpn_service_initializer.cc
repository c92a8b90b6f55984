/*
 * Creates and starts the engine in a spawned task, and lets callers wait on a shared completer for
 * the result. The finished engine is stored only if the initializer still exists and still expects
 * that very build.
 */
#include "core/services/platform_vpn/linux/vexa_openvpn_service_initializer.h"

#include "core/services/openvpn/vexa_openvpn_service.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo {

VexaOpenVpnServiceInitializer::VexaOpenVpnServiceInitializer() = default;

platform::Task<void> VexaOpenVpnServiceInitializer::build(
    VexaOpenVpnServiceInitializer* self, std::shared_ptr<platform::Completer<std::shared_ptr<VexaOpenVpnService>>> done,
    std::shared_ptr<bool> alive) {
  auto engine = VexaOpenVpnService::create();
  auto started = co_await platform::attempt(engine->initialize());
  // The flag is tested first because self may be dangling when it is false. The comparison then
  // catches a dispose() during the wait, which cleared or replaced pending_.
  const bool stillHere = *alive && self->pending_ == done;
  if (!started) {
    if (stillHere) {
      self->pending_.reset();
      self->engine_.reset();
      self->initialized_ = false;
    }
    done->completeError(started.error());
    co_return;
  }
  if (stillHere) {
    self->engine_ = engine;
    self->initialized_ = true;
    self->pending_.reset();
  }
  done->complete(engine);
}

platform::Task<std::shared_ptr<VexaOpenVpnService>> VexaOpenVpnServiceInitializer::ensureInitialized() {
  if (initialized_ && engine_) co_return engine_;
  auto pending = pending_;
  if (!pending) {
    pending = std::make_shared<platform::Completer<std::shared_ptr<VexaOpenVpnService>>>();
    // Stored before the build starts, because build() compares it with its own completer.
    pending_ = pending;
    platform::spawn(build(this, pending, alive_));
  }
  co_return co_await pending->wait();
}

platform::Task<void> VexaOpenVpnServiceInitializer::dispose() {
  // Cleared before the wait below, so a call arriving during disposal starts a new engine instead
  // of getting the old one.
  auto engine = std::exchange(engine_, nullptr);
  initialized_ = false;
  pending_.reset();
  if (engine) {
    try {
      co_await engine->dispose();
    } catch (...) {
      // Disposal goes on at process end whatever the engine answers.
    }
  }
}

}  // namespace nelvo

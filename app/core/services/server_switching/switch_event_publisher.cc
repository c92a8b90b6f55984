/*
 * Turns the end of a switch into a bus event, a log line and an analytics call, and remembers the
 * last one so that a repeat inside the window is dropped. beginRun opens a run, the next
 * completion that gets published closes it, and announcedEnd then answers with that outcome until
 * another run ends. The connected stage takes the same path through publishConnectedFallback,
 * which first works out the server and afterwards clears the flag or lock that marked the switch
 * as running.
 */
#include "core/services/server_switching/switch_event_publisher.h"

#include "core/ads/analytics_service.h"
#include "core/events/app_event_bus.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"

namespace nelvo {

bool SwitchEventPublisher::publishCompleted(const std::string& newServerId, bool success,
                                            std::optional<std::string> error,
                                            std::optional<std::chrono::microseconds> duration) {
  const auto now = platform::Clock::current().monotonicNow();
  // Both outcome and server must match, and the limit is strict: after a success for "a" at 10,000
  // ms, another at 11,500 ms is dropped (1,500 < 2,000), one at 12,000 ms goes out, and a failure
  // for "a" goes out at once. A dropped repeat does not restart the window.
  if (last_ && last_->success == success && last_->serverId == newServerId && now - last_->at < kDuplicateWindow) {
    AppLogger::info("Skipping duplicate VpnServerSwitchCompletedEvent (success=" + std::string(success ? "true" : "false") +
                        " serverId=" + newServerId + ")",
                    "server_switch");
    return false;
  }
  try {
    std::optional<EventDuration> eventDuration;
    if (duration) eventDuration = std::chrono::duration_cast<EventDuration>(*duration);
    auto& bus = bus_;
    // The bus comes before the bookkeeping: if publish throws, the run stays open, the active
    // target is kept, and a new attempt is not taken for a duplicate.
    bus.publish(VpnServerSwitchCompletedEvent(success, error, newServerId, eventDuration));
    last_ = Last{success, newServerId, now};
    activeTarget_.reset();
    if (run_) {
      ended_.emplace(std::move(*run_), success);
      run_.reset();
    }
    AppLogger::info("Switch completed (success=" + std::string(success ? "true" : "false") + " serverId=" + newServerId +
                        (error ? " error=" + *error : "") + ")",
                    "server_switch");
    // Whole seconds, cut off rather than rounded: 1,999,999 µs counts as 1, a missing duration as
    // 0.
    const std::int64_t seconds =
        duration ? std::chrono::duration_cast<std::chrono::seconds>(*duration).count() : std::int64_t{0};
    const std::string category = (!success && error) ? AnalyticsService::categorizeErrorMessage(*error) : "";
    platform::spawn(AnalyticsService::vpnServerSwitchCompleted(newServerId, seconds, category));
    return true;
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Failed to publish VpnServerSwitchCompletedEvent: ") + e.what(), "server_switch");
    return false;
  }
}

void SwitchEventPublisher::beginRun(std::string switchId) { run_ = std::move(switchId); }

std::optional<bool> SwitchEventPublisher::announcedEnd(const std::string& switchId) const {
  if (ended_ && ended_->first == switchId) return ended_->second;
  return std::nullopt;
}

bool SwitchEventPublisher::publishConnectedFallback(UnifiedLockService& locks, VpnRuntimeState& runtime) {
  const bool switchLock = locks.isOperationActive("switch_server");
  if (!switchLock && !runtime.isSwitchingServer) return false;
  std::optional<std::chrono::microseconds> duration;
  if (runtime.connectionFlow) duration = runtime.connectionFlow->age();
  std::string id;
  // After a failover the runtime still names the server the switch began
  // with; the success belongs to the server the running switch aims at.
  if (activeTarget_) id = *activeTarget_;
  else if (runtime.switchTargetServerId) id = *runtime.switchTargetServerId;
  else if (runtime.lastConfig && runtime.lastConfig->serverId) id = *runtime.lastConfig->serverId;
  else if (runtime.connectedServer) id = runtime.connectedServer->id;
  bool published = false;
  // switchLock was read once above, so only one of the two branches can run. The runtime's flag
  // and target are cleared only after a publish that went out.
  if (runtime.isSwitchingServer && !switchLock) {
    published = publishCompleted(id, true, std::nullopt, duration);
    if (published) {
      runtime.isSwitchingServer = false;
      runtime.switchTargetServerId.reset();
    }
  }
  if (switchLock) {
    published = publishCompleted(id, true, std::nullopt, duration);
    // Refused while the switch's own run still holds the lock: that run
    // releases it when it ends.
    if (published) locks.releaseLock("switch_server");
  }
  return published;
}

}  // namespace nelvo

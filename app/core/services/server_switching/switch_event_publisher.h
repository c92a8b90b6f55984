#pragma once
// Publishes the end of a server switch, at most once per outcome and server
// within 2 s, and completes a running switch from the connected stage when
// nothing else did.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/services/vpn/vpn_state_collaborators.h"
#include "platform/async/clock.h"

namespace nelvo {

class AppEventBus;

class SwitchEventPublisher : public SwitchConnectedFallbackPublisher {
 public:
  static constexpr platform::Millis kDuplicateWindow{2000};

  explicit SwitchEventPublisher(AppEventBus& bus) : bus_(bus) {}

  // False when the same outcome for the same server was published less than
  // 2 s ago, or publishing failed.
  bool publishCompleted(const std::string& newServerId, bool success,
                        std::optional<std::string> error = std::nullopt,
                        std::optional<std::chrono::microseconds> duration = std::nullopt);
  bool publishConnectedFallback(UnifiedLockService& locks, VpnRuntimeState& runtime) override;
  // The server a running switch aims at (the alternate after a failover);
  // the next completion forgets it.
  void setActiveSwitchTarget(std::optional<std::string> serverId) { activeTarget_ = std::move(serverId); }
  // The locked run `switchId` begins: the first completion published from
  // now on, by the run or by the connected stage, is its end.
  void beginRun(std::string switchId);
  // The outcome published as the end of run `switchId`; none while it has
  // announced no end.
  std::optional<bool> announcedEnd(const std::string& switchId) const;

 private:
  struct Last {
    bool success = false;
    std::string serverId;
    platform::Millis at{0};  // monotonic
  };
  AppEventBus& bus_;
  std::optional<std::string> activeTarget_;
  std::optional<Last> last_;
  std::optional<std::string> run_;
  // The last run that announced its end, with its outcome.
  std::optional<std::pair<std::string, bool>> ended_;
};

}  // namespace nelvo

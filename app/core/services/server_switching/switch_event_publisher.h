#pragma once
// Publishes the end of a server switch, at most once per outcome and server
// within 2 s, and completes a running switch from the connected stage when
// nothing else did.
#include <chrono>
#include <optional>
#include <string>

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

 private:
  struct Last {
    bool success = false;
    std::string serverId;
    platform::Millis at{0};  // monotonic
  };
  AppEventBus& bus_;
  std::optional<std::string> activeTarget_;
  std::optional<Last> last_;
};

}  // namespace nelvo

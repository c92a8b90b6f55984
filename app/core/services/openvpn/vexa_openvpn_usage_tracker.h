#pragma once
// The connection's traffic totals. Two sources feed them: the management
// interface's byte counts and the status file openvpn rewrites every second.
// Each update emits a VpnStatus to the engine's status stream. While the
// management interface pushes the counts, the file is read once at the start
// and not polled: openvpn sends every change itself, and a poll would only
// wake the program to find the same figures.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/models/vpn_status.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnUsageTracker {
 public:
  static constexpr platform::Millis kPollInterval{2000};

  VexaOpenVpnUsageTracker(std::string profileDir, std::function<std::string()> stateGetter,
                          std::function<void(const VpnStatus&)> statusSink,
                          std::function<void()> adapterHealthStarter);

  // Reads the status file once now; then polls it every kPollInterval, or,
  // with `countsPushed` (the management interface sends the byte counts),
  // leaves the updates to applyManagementByteCounts.
  void start(bool countsPushed = false);
  void stop();
  void resetMetrics();
  void restartIfNeeded();
  bool isActive() const { return timer_.isActive() || countsPushed_; }

  void applyManagementByteCounts(std::int64_t bytesIn, std::int64_t bytesOut);
  platform::Task<void> _updateUsageStats();
  std::optional<std::map<std::string, std::int64_t>> readStatusFileBytes();

  std::int64_t connectionBytesIn() const { return connIn_; }
  std::int64_t connectionBytesOut() const { return connOut_; }
  std::string statusFilePath() const;

 private:
  void _applySessionCounters(std::int64_t rawIn, std::int64_t rawOut);
  void emit();

  std::string profileDir_;
  std::function<std::string()> stateGetter_;
  std::function<void(const VpnStatus&)> statusSink_;
  std::function<void()> adapterHealthStarter_;
  platform::Timer timer_;
  bool countsPushed_ = false;
  std::int64_t connIn_ = 0, connOut_ = 0;
  std::int64_t lastRawIn_ = 0, lastRawOut_ = 0;
  // Polls started by the timer hold this, so a tracker that is gone is never touched.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo

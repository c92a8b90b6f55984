#pragma once
// Watches the engine's working files while a start is under way: a tail of
// "openvpn.log" (every 250 ms, for at most 120 s) that forwards new lines,
// counts them as activity, passes fatal ones on and detects the tunnel; and a
// poll of "openvpn-status.log" (every 300 ms, for at most 75 s).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnFileMonitor {
 public:
  static constexpr platform::Millis kLogPollInterval{250};
  static constexpr platform::Millis kLogTailLimit{120000};
  static constexpr platform::Millis kStatusPollInterval{300};
  static constexpr platform::Millis kStatusPollLimit{75000};

  VexaOpenVpnFileMonitor();
  ~VexaOpenVpnFileMonitor();

  void startLogMonitoring(std::function<std::string()> stateGetter, std::function<void()> markActivity,
                          std::function<void()> onConnected,
                          std::function<platform::Task<void>(std::string line)> onFatalLine, std::string profileDir);
  void startStatusMonitoring(std::function<std::string()> stateGetter, std::function<void()> onConnected,
                             std::function<void()> onDisconnected, std::string profileDir);
  void dispose();

  bool logPollActive() const { return logTimer_.isActive(); }
  bool statusPollActive() const { return statusTimer_.isActive(); }
  std::int64_t readOffset() const { return offset_; }

  // A log line that ends a start.
  static bool isFatalLogLine(const std::string& trimmedLine);

 private:
  struct LogTail;
  struct StatusPoll;
  void logTick(const std::shared_ptr<LogTail>& tail);
  void statusTick(const std::shared_ptr<StatusPoll>& poll);

  platform::Timer logTimer_;
  platform::Timer statusTimer_;
  platform::Timer logLimit_;
  platform::Timer statusLimit_;
  std::int64_t offset_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Which tail/poll the running timers belong to.
  std::uint64_t logGeneration_ = 0;
  std::uint64_t statusGeneration_ = 0;
};

}  // namespace nelvo

#pragma once
// Adapter health monitoring while connected. The check needs the adapter
// tools of another operating system; on Linux each check only notes that
// they are absent (no program is started).
#include <functional>
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnTapMonitor {
 public:
  static constexpr platform::Millis kInterval{15000};

  VexaOpenVpnTapMonitor(std::function<std::string()> stateGetter, std::function<bool()> switchInProgress);

  void startHealthMonitoring();
  platform::Task<void> checkHealth();
  void stopHealthMonitoring();
  bool isMonitoring() const { return timer_.isActive(); }
  const std::optional<std::string>& monitoredName() const { return name_; }

 private:
  std::function<std::string()> stateGetter_;
  std::function<bool()> switchInProgress_;
  platform::Timer timer_;
  std::optional<std::string> name_;
};

}  // namespace nelvo

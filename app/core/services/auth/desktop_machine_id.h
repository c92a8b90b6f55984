#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

// The operating system's machine identifier. It stays on this machine: only
// values derived from it are ever sent anywhere.
class DesktopMachineId {
 public:
  // Trimmed content of the first readable, non-empty file of
  // "/etc/machine-id", "/var/lib/dbus/machine-id"; none when both give nothing.
  static platform::Task<std::optional<std::string>> read();
  // Tests: other files to read instead (empty: the system files again).
  static void setPathsForTesting(std::vector<std::string> paths);
};

}  // namespace nelvo

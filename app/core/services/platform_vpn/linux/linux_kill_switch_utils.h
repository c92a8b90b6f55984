#pragma once
// Developer switches of the kill switch, read from the environment.
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

class LinuxKillSwitchUtils {
 public:
  // NELVO_DEV_DEBUG lower-cased is "1" or "true".
  static bool isDevDebugEnvironment();
  // NELVO_DEV_RDP_PORTS (or NELVO_DEV_RDP_PORT when that is unset); [3389, 3390] by default.
  static std::vector<int> devDebugRdpPorts();

  // The parsing behind the switches, on explicit values.
  static bool isFlagValue(const std::optional<std::string>& value);
  static std::vector<int> parseRdpPorts(const std::optional<std::string>& value);
  // True when the environment variable `name`, lower-cased, is "1" or "true".
  static bool isEnvFlagSet(const std::string& name);
};

}  // namespace nelvo

#pragma once
// Recovery of the virtual adapter after an adapter failure line. The
// adapter tools belong to another operating system; on Linux the recovery
// can only end with its failure text on the engine's status stream. Nothing
// is started and nothing is created on disk.
#include <functional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

struct TapRecoveryResult {
  bool success = false;
  std::string message;
  std::string action;
  bool requiresElevation = false;
  std::string toString() const;
};

class VexaOpenVpnTapRecovery {
 public:
  static constexpr const char* kAdapterName = "NelvoVPN-TAP";
  static constexpr const char* kNotInitializedMessage = "TAP service not initialized";
  static constexpr const char* kElevationText =
      "TAP_ADAPTER_ELEVATION_REQUIRED: Administrator privileges are required to fix the TAP adapter. Please run as "
      "administrator or grant UAC permission when prompted.";
  static constexpr const char* kRecoveryFailedPrefix = "TAP_ADAPTER_RECOVERY_FAILED: ";
  static constexpr const char* kUnexpectedErrorText =
      "TAP_ADAPTER_ERROR: Failed to recover TAP adapter due to unexpected error. Please restart the application as "
      "administrator.";

  VexaOpenVpnTapRecovery(std::function<void(const std::string&)> errorSink, std::function<bool()> switchInProgress);

  // The reason is not used.
  platform::Task<void> handleCorruption(std::string reason);

  // What recoverTapAdapter yields where the adapter tools are absent.
  static TapRecoveryResult linuxRecoveryResult();

 private:
  std::function<void(const std::string&)> errorSink_;
  std::function<bool()> switchInProgress_;
  bool recovering_ = false;
};

}  // namespace nelvo

#pragma once
// Decides what an exit of an openvpn child means: nothing (the engine ended
// it itself), a lost tunnel, a normal end, or a failed start with a text for
// the user.
#include <functional>
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

// What the engine knows about the child that exited.
struct VexaOpenVpnExitContext {
  int exitCode = 0;
  // The child is still the engine's current one (an older child's exit
  // never touches the current attempt).
  bool isCurrentChild = true;
  // The engine ended it itself (stop, force stop, clean-up of an ended attempt).
  bool endedByEngine = false;
  // The attempt had reached "connected" at some point.
  bool wasConnected = false;
};

struct VexaOpenVpnProcessExitHandlerCallbacks {
  std::function<std::string()> state;
  std::function<bool()> hasProcess;
  std::function<bool()> manualDisconnect;
  std::function<void(bool)> setManualDisconnect;
  std::function<void()> cancelWatchdog;
  std::function<void()> resetCounters;
  std::function<void(const std::string&)> updateState;
  std::function<platform::Task<void>()> cleanUp;
  std::function<void(const std::string&)> reportError;
  std::function<platform::Task<std::optional<std::string>>(int code)> resolveExitMessage;
};

class VexaOpenVpnProcessExitHandler {
 public:
  static constexpr const char* kConnectionLostText = "VPN connection lost";

  explicit VexaOpenVpnProcessExitHandler(VexaOpenVpnProcessExitHandlerCallbacks callbacks);

  // Never fails.
  platform::Task<void> handle(VexaOpenVpnExitContext exit);

  // The text for a failed start when the log names no reason.
  static std::string textForExitCode(int code);

 private:
  platform::Task<void> failureStep();
  VexaOpenVpnProcessExitHandlerCallbacks cb_;
};

}  // namespace nelvo

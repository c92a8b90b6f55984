#pragma once
// Turns single lines of openvpn's output into decisions: the tunnel is up, the
// start is progressing, or the attempt has ended and why (in words a user can
// read, on the error channel of the engine's status stream).
#include <functional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

struct VexaOpenVpnStreamHandlerCallbacks {
  std::function<void(const std::string& state)> updateState;
  std::function<void()> resetCounters;
  std::function<platform::Task<void>()> cleanUp;
  std::function<void()> startUsageTracking;
  std::function<void(const std::string& text)> reportError;
  std::function<platform::Task<void>(std::string line)> adapterRecovery;
  std::function<platform::Task<void>()> adapterHealthCheck;
  std::function<bool()> adapterMonitoringEnabled;
  // The engine's current state string. A TLS negotiation failure ends an
  // attempt only while it is still "connecting"; later openvpn renegotiates
  // or restarts by itself. Unset: treated as "connecting".
  std::function<std::string()> currentState;
  // Number of remotes in the running profile. While more than one is listed,
  // a failure to reach one remote is survived (openvpn moves on to the next).
  // Unset: one.
  std::function<int()> remoteCount;
};

class VexaOpenVpnStreamHandler {
 public:
  explicit VexaOpenVpnStreamHandler(VexaOpenVpnStreamHandlerCallbacks callbacks);

  // Never fail; the handler must outlive the tasks (the engine owns it).
  platform::Task<void> handleStdout(std::string line);
  platform::Task<void> handleStderr(std::string line);

  static constexpr const char* kAuthFailedText =
      "AUTH_FAILED: Authentication failed - please check your credentials and try again.";
  static constexpr const char* kTapAdapterErrorText =
      "TAP_ADAPTER_ERROR: TAP adapter is missing or unavailable. Please reinstall the VPN client or check TAP "
      "adapter installation.";
  static constexpr const char* kTlsFailedText = "TLS connection failed - server may be unreachable";
  static constexpr const char* kConfigInvalidText =
      "VPN configuration is invalid. Please contact support or reinstall the application.";
  static constexpr const char* kDnsFailedText = "DNS resolution failed - check internet connection";
  static constexpr const char* kDeviceBusyText = "Another VPN connection is using the network device";

  // What a standard-error line of the network group reports.
  static std::string networkErrorText(const std::string& line);
  // What a standard-error line of the port group reports.
  static std::string portErrorText(const std::string& line);

 private:
  platform::Task<void> failureStep(std::string errorText);
  void logSurvived(const std::string& line, const char* why);
  std::string state() const;
  int remotes() const;

  VexaOpenVpnStreamHandlerCallbacks cb_;
};

}  // namespace nelvo

#pragma once
// Starts openvpn with the engine's fixed command line and connects its output,
// its exit and the engine's timers to the engine's callbacks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/io/process.h"

namespace nelvo {

struct VexaOpenVpnStartRequest {
  // True when openvpn is not to ask for credentials over the management
  // socket: the profile carries its own (an inline <auth-user-pass> block),
  // or it needs none (a certificate profile given no credentials).
  bool inlineCredentials = false;
  std::function<platform::Task<void>()> clearLogs;
  std::string configFilePath;
  std::string managementSocketPath;
  std::function<void()> markActivity;
  std::function<void()> connectingFallback;
  std::function<void(int exitCode)> onExit;
  std::function<void(const std::string& line)> onStderrLine;
  std::function<void(const std::string& line)> onStdoutLine;
  std::string programPath;
  std::string profileDir;
  std::function<void()> startFileMonitors;
  std::function<void()> startWatchdog;
};

class VexaOpenVpnProcessRunner {
 public:
  // Fails with "Config file not found: <path>", "OpenVPN binary not found:
  // <path>", the missing-permissions error, or the start error of the system.
  static platform::Task<std::shared_ptr<platform::ChildProcess>> start(VexaOpenVpnStartRequest request);

  // The command line, item by item.
  static std::vector<std::string> buildArguments(const std::string& configFilePath, bool inlineCredentials,
                                                 const std::string& profileDir,
                                                 const std::string& managementSocketPath);
};

}  // namespace nelvo

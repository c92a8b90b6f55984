#include "core/services/openvpn/openvpn_system_commands.h"

#include <net/if.h>

namespace nelvo {

namespace {
OpenVpnSystemCommands::Runner& runnerSlot() {
  static OpenVpnSystemCommands::Runner runner;
  return runner;
}

std::function<bool(const std::string&)>& probeSlot() {
  static std::function<bool(const std::string&)> probe;
  return probe;
}

platform::Task<platform::ProcessResult> runReal(std::vector<std::string> argv) {
  platform::ProcessOptions opts;
  // Tools answer in their own language otherwise; the callers read their output.
  opts.extraEnv = {{"LC_ALL", "C"}};
  co_return co_await platform::runProcess(std::move(argv), std::move(opts));
}
}  // namespace

platform::Task<platform::ProcessResult> OpenVpnSystemCommands::run(std::vector<std::string> argv) {
  if (runnerSlot()) return runnerSlot()(std::move(argv));
  return runReal(std::move(argv));
}

bool OpenVpnSystemCommands::networkDeviceExists(const std::string& name) {
  if (probeSlot()) return probeSlot()(name);
  return ::if_nametoindex(name.c_str()) != 0;
}

void OpenVpnSystemCommands::setRunnerForTesting(Runner runner) { runnerSlot() = std::move(runner); }

void OpenVpnSystemCommands::setDeviceProbeForTesting(std::function<bool(const std::string&)> probe) {
  probeSlot() = std::move(probe);
}

}  // namespace nelvo

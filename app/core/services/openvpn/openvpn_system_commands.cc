/*
 * Runs helper programs and looks up network devices, in both cases preferring a substitute from
 * the service's dependencies over the real system call.
 */
#include "core/services/openvpn/openvpn_system_commands.h"

#include <net/if.h>

#include "core/services/openvpn/vexa_openvpn_service.h"

namespace nelvo {

namespace {
// Takes argv by value so that the coroutine owns it while suspended.
platform::Task<platform::ProcessResult> runReal(std::vector<std::string> argv) {
  platform::ProcessOptions opts;
  // Tools answer in their own language otherwise; the callers read their output.
  opts.extraEnv = {{"LC_ALL", "C"}};
  co_return co_await platform::runProcess(std::move(argv), std::move(opts));
}
}  // namespace

platform::Task<platform::ProcessResult> OpenVpnSystemCommands::run(std::vector<std::string> argv) {
  const auto& runner = VexaOpenVpnService::dependencies().systemCommandRunner;
  if (runner) return runner(std::move(argv));
  return runReal(std::move(argv));
}

bool OpenVpnSystemCommands::networkDeviceExists(const std::string& name) {
  const auto& probe = VexaOpenVpnService::dependencies().networkDeviceProbe;
  if (probe) return probe(name);
  // Index 0 means no such interface; a failed lookup therefore also reads as absent.
  return ::if_nametoindex(name.c_str()) != 0;
}

}  // namespace nelvo

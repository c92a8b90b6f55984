#include "core/services/openvpn/vexa_openvpn_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"

namespace nelvo {

namespace {

void trace(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnCleanup", m); }

bool running(const VexaOpenVpnCleanupScope& scope) { return scope.childRunning && scope.childRunning(); }

}  // namespace

platform::Task<void> VexaOpenVpnCleanup::run(VexaOpenVpnCleanupScope scope) {
  trace("Starting cleanup process...");
  if (running(scope)) {
    trace("A new OpenVPN run is under way; its device, routes and socket stay");
    trace("Cleanup process completed");
    co_return;
  }

  trace("Cleaning TUN devices (Linux)...");
  const std::string device = VexaOpenVpnConfigSetup::kTunnelDevice;
  try {
    const std::string ip = openVpnSystemToolPath("ip");
    std::vector<std::string> show{ip, std::string("link"), std::string("show"), std::string("dev"), device};
    auto shown = co_await OpenVpnSystemCommands::run(std::move(show));
    if (shown.exitCode == 0 && !running(scope)) {
      std::vector<std::string> down{ip, std::string("link"), std::string("set"), std::string("dev"), device,
                                    std::string("down")};
      co_await OpenVpnSystemCommands::run(std::move(down));
      if (!running(scope)) {
        std::vector<std::string> del{ip, std::string("link"), std::string("delete"), std::string("dev"), device};
        co_await OpenVpnSystemCommands::run(std::move(del));
      }
    }
    trace("TUN device cleanup completed (Linux)");
  } catch (const std::exception& e) {
    trace(std::string("TUN device cleanup failed on Linux: ") + e.what());
  }

  if (!running(scope)) {
    trace("Clearing VPN routes...");
    try {
      co_await VexaOpenVpnConfigSetup::clearConflictingRoutes();
    } catch (const std::exception& e) {
      trace(std::string("Route cleanup failed: ") + e.what());
    }
  }

  if (!scope.managementSocketPath.empty() && !running(scope)) {
    struct stat st {};
    if (::lstat(scope.managementSocketPath.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISLNK(st.st_mode)))
      ::unlink(scope.managementSocketPath.c_str());
  }
  trace("Cleanup process completed");
}

}  // namespace nelvo

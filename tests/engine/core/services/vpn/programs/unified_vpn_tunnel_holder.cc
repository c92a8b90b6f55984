// Runs the unified VPN service with a real tunnel up and waits to be killed:
// the crash test of the unified VPN service.
//   nelvo_unified_vpn_tunnel_holder <engine root> <profile file> <user> <password>
// The engine root is the test's: the same openvpn, profile folder, runtime
// folder (management socket) and preference file. Writes one byte to stdout
// once the service shows the tunnel connected.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/models/vpn_config.h"
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/openvpn_test_bed.h"

using namespace nelvo;

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string root = argv[1];
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(root + "/exe");
  platform::UserDirs::setOverrideRoot(root + "/u");
  platform::Preferences::useFile(root + "/prefs.json");
  VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);

  auto vpn = UnifiedVpnService::bootstrap();
  platform::runTask(vpn->initialize(), platform::Millis(30000));
  VpnConfig config;
  config.config = testbed::readAll(argv[2]);
  config.username = argv[3];
  config.password = argv[4];
  config.serverId = "bed-1";
  config.serverAlias = "bed-1";
  platform::runTask(vpn->platformVpnService().startVpn(config), platform::Millis(30000));
  if (!platform::runLoopUntil([&] { return vpn->runtimeState().connectionState == VpnConnectionState::connected; },
                              platform::Millis(30000)))
    return 4;
  if (::write(STDOUT_FILENO, "c", 1) != 1) return 3;
  for (;;) platform::runLoopFor(platform::Millis(1000));
}

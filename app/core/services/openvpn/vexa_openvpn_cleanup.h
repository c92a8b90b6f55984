#pragma once
// The sweep at the end of every run. It touches only what is ours: the
// tunnel device of our own name and the split routes through it, the host
// route to the server that our openvpn added (and, when killed, could not
// remove), and the management socket file in our private directory. It never looks for other
// openvpn processes: the engine ends its own child by pid before the sweep.
#include <functional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

struct VexaOpenVpnCleanupScope {
  // The management socket file to remove (empty: none).
  std::string managementSocketPath;
  // Whether the tunnel device and the routes through it are ours to remove:
  // not when another program held the device before our run.
  bool sweepDevice = true;
  // The run's openvpn log (empty: none): it names the host route openvpn added.
  std::string logFilePath;
  // True while a child of ours runs (a new attempt may have begun while an
  // earlier clean-up was still sweeping): its device, routes and socket are
  // then left alone.
  std::function<bool()> childRunning;
};

// A route openvpn logged adding to the server's address outside the tunnel.
struct OpenVpnHostRoute {
  bool ipv6 = false;
  std::string destination;  // with its prefix length, "10.0.0.1/32"
  std::string gateway;
  std::string device;
  bool operator==(const OpenVpnHostRoute&) const = default;
};

class VexaOpenVpnCleanup {
 public:
  // Host routes added and not removed again, from openvpn's log text (lines
  // "net_route_v4_add: 10.0.0.1/32 via 192.168.1.1 dev eth0 ..."); routes
  // through the tunnel device go with it and are not listed.
  static std::vector<OpenVpnHostRoute> leftoverHostRoutes(const std::string& logText);

  // Never fails; safe to run several times, also at once.
  static platform::Task<void> run(VexaOpenVpnCleanupScope scope);
};

}  // namespace nelvo

/*
 * Removes what an ended OpenVPN run can leave on the system: the tunnel device, the split routes
 * through it, the host route to the server and the management socket file. The steps run one after
 * another, and most of them await the ip tool. A new attempt may start its child during such an
 * await, so childRunning is asked again between the steps. Host routes are rebuilt from the run's
 * log rather than looked up in the kernel, so the log must still be there when the sweep starts. A
 * failed ip call is traced and the next step still goes ahead.
 */
#include "core/services/openvpn/vexa_openvpn_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"

namespace nelvo {

namespace {

void traceCleanup(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnCleanup", m); }

bool running(const VexaOpenVpnCleanupScope& scope) { return scope.childRunning && scope.childRunning(); }

// Accepts numeric addresses only, since inet_pton resolves no names. The buffer has the size of
// the larger IPv6 form, so it holds either result.
bool isAddress(const std::string& text, bool ipv6) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), buf) == 1;
}

// A Linux interface name has at most 15 characters, as IFNAMSIZ is 16 with the closing zero. The
// cast matters for bytes above 127: isalnum is undefined for a negative char.
bool isDeviceName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// "<dest>/<len> via <gw> dev <dev> ..." after the marker, or nothing.
std::optional<OpenVpnHostRoute> parseRoute(const std::string& rest, bool ipv6) {
  std::istringstream in(rest);
  std::string dest, via, gateway, devWord, device;
  if (!(in >> dest >> via >> gateway >> devWord >> device) || via != "via" || devWord != "dev") return std::nullopt;
  const auto slash = dest.find('/');
  if (slash == std::string::npos || dest.substr(slash + 1) != (ipv6 ? "128" : "32")) return std::nullopt;
  // These words come from log text and become arguments of "ip route del", so each must have the
  // expected form first.
  if (!isAddress(dest.substr(0, slash), ipv6) || !isAddress(gateway, ipv6) || !isDeviceName(device)) return std::nullopt;
  if (device == VexaOpenVpnConfigSetup::kTunnelDevice) return std::nullopt;
  return OpenVpnHostRoute{ipv6, dest, gateway, device};
}

// The route is taken by value so that it lives in the coroutine's own frame across the await.
platform::Task<void> removeHostRoute(OpenVpnHostRoute route) {
  std::vector<std::string> argv{openVpnSystemToolPath("ip")};
  if (route.ipv6) argv.emplace_back("-6");
  argv.insert(argv.end(), {"route", "del", route.destination, "via", route.gateway, "dev", route.device});
  try {
    auto r = co_await OpenVpnSystemCommands::run(std::move(argv));
    traceCleanup("Removed host route " + route.destination + " via " + route.gateway + " (exit " +
          std::to_string(r.exitCode) + ")");
  } catch (const std::exception& e) {
    traceCleanup(std::string("Host route removal failed: ") + e.what());
  }
}

}  // namespace

// Replays the log in order: an add line appends a route unless an equal one is listed, a del line
// takes it out, and all four fields must match. Add, add, del leaves nothing; add, del, add leaves
// one route.
std::vector<OpenVpnHostRoute> VexaOpenVpnCleanup::leftoverHostRoutes(const std::string& logText) {
  std::vector<OpenVpnHostRoute> routes;
  std::istringstream lines(logText);
  for (std::string line; std::getline(lines, line);) {
    for (const bool ipv6 : {false, true}) {
      const std::string add = ipv6 ? "net_route_v6_add: " : "net_route_v4_add: ";
      const std::string del = ipv6 ? "net_route_v6_del: " : "net_route_v4_del: ";
      if (auto at = line.find(add); at != std::string::npos) {
        if (auto r = parseRoute(line.substr(at + add.size()), ipv6);
            r && std::find(routes.begin(), routes.end(), *r) == routes.end())
          routes.push_back(*r);
      } else if (auto at2 = line.find(del); at2 != std::string::npos) {
        if (auto r = parseRoute(line.substr(at2 + del.size()), ipv6))
          routes.erase(std::remove(routes.begin(), routes.end(), *r), routes.end());
      }
    }
  }
  return routes;
}

platform::Task<void> VexaOpenVpnCleanup::run(VexaOpenVpnCleanupScope scope) {
  traceCleanup("Starting cleanup process...");
  if (running(scope)) {
    traceCleanup("A new OpenVPN run is under way; its device, routes and socket stay");
    traceCleanup("Cleanup process completed");
    co_return;
  }

  // Without this flag only the device and its split routes are skipped; the host routes and the
  // socket below are still handled.
  if (!scope.sweepDevice) {
    traceCleanup("The tunnel device is not ours; it and its routes stay");
  } else {
    traceCleanup("Cleaning TUN devices (Linux)...");
    const std::string device = VexaOpenVpnConfigSetup::kTunnelDevice;
    try {
      const std::string ip = openVpnSystemToolPath("ip");
      std::vector<std::string> show{ip, std::string("link"), std::string("show"), std::string("dev"), device};
      auto shown = co_await OpenVpnSystemCommands::run(std::move(show));
      // A non-zero exit means there is no device to take down. The child is checked again because
      // a new run uses the same device name, and deleting it now would cut that run's tunnel.
      if (shown.exitCode == 0 && !running(scope)) {
        std::vector<std::string> down{ip, std::string("link"), std::string("set"), std::string("dev"), device,
                                      std::string("down")};
        co_await OpenVpnSystemCommands::run(std::move(down));
        if (!running(scope)) {
          std::vector<std::string> del{ip, std::string("link"), std::string("delete"), std::string("dev"), device};
          co_await OpenVpnSystemCommands::run(std::move(del));
        }
      }
      traceCleanup("TUN device cleanup completed (Linux)");
    } catch (const std::exception& e) {
      traceCleanup(std::string("TUN device cleanup failed on Linux: ") + e.what());
    }

    // Stands outside the try above, so a failed device removal does not skip the routes. Once the
    // device is gone, clearConflictingRoutes notices and returns early.
    if (!running(scope)) {
      traceCleanup("Clearing VPN routes...");
      try {
        co_await VexaOpenVpnConfigSetup::clearConflictingRoutes();
      } catch (const std::exception& e) {
        traceCleanup(std::string("Route cleanup failed: ") + e.what());
      }
    }
  }

  if (!scope.logFilePath.empty() && !running(scope)) {
    std::string text;
    {
      // A log that cannot be opened gives empty text and therefore no routes.
      std::ifstream f(scope.logFilePath);
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
    for (auto& route : leftoverHostRoutes(text)) {
      if (running(scope)) break;
      co_await removeHostRoute(route);
    }
  }

  if (!scope.managementSocketPath.empty() && !running(scope)) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is removed and not its target; a regular file or
    // directory at this path stays.
    if (::lstat(scope.managementSocketPath.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISLNK(st.st_mode)))
      ::unlink(scope.managementSocketPath.c_str());
  }
  traceCleanup("Cleanup process completed");
}

}  // namespace nelvo

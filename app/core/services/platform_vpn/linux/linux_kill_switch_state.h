#pragma once
// The kill switch's state, shared by the platform VPN service and the rule applier.
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

struct LinuxKillSwitchState {
  // The rules are in force.
  bool armed = false;
  // Cached handshake context of the VPN server.
  std::optional<std::vector<std::string>> handshakeIps;
  std::optional<int> handshakePort;
  std::optional<std::string> handshakeProto;
  // Last non-empty resolution of the service and geolocation hosts.
  std::optional<std::vector<std::string>> appAllowIpsCache;
  std::optional<std::vector<std::string>> geoAllowIpsCache;
  // Skip the authorisation prompt and use sudo.
  bool preferSudo = false;
};

// What the kill switch needs to know about the selected server.
struct LinuxKillSwitchServerInfo {
  std::optional<std::string> ipAddress;
  std::optional<std::string> hostname;
  std::optional<int> port;
  std::optional<std::string> protocol;
};

}  // namespace nelvo

#pragma once
// Pure text functions over OpenVPN configurations: the endpoint hints
// (remote hosts, ports, transport) and the rewrite that points the remote
// lines at resolved addresses.
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

struct OpenVpnEndpointHints {
  std::vector<std::string> hosts;
  std::vector<int> ports;
  std::optional<std::string> protocol;
};

class OpenVpnConfigUtils {
 public:
  // Logs the hints it found (category "vpn").
  static OpenVpnEndpointHints parseEndpointHints(const std::string& config);
  static std::string rewriteConfigWithResolvedIps(const std::string& config, const std::vector<std::string>& addresses,
                                                  const std::optional<std::string>& protocol,
                                                  const std::optional<int>& port);
};

}  // namespace nelvo

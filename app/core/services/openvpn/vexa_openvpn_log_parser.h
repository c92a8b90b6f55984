#pragma once
// Line predicates over openvpn's output. Each is a fixed list of substrings,
// matched case-sensitively unless the rule lower-cases the line first.
#include <string>
#include <string_view>

namespace nelvo {

class VexaOpenVpnLogParser {
 public:
  static bool isConnectionEstablished(std::string_view line);
  static bool isAuthFailure(std::string_view line);
  static bool isAuthFailureStderr(std::string_view line);
  static bool isLinuxTunPermissionFailure(std::string_view line);
  // Another process holds the tunnel device ("Cannot ioctl TUNSETIFF nelvo0:
  // Device or resource busy").
  static bool isTunnelDeviceBusy(std::string_view line);
  static bool isTapRelatedLine(std::string_view line);
  static bool isConnectingProgress(std::string_view line);
  static bool isRouteExistsWarning(std::string_view line);
  static bool _matchesStdoutTapFailure(std::string_view line);
  static bool _matchesStderrTapFailure(std::string_view line);

  // TLS lines that end a start: the key negotiation gave up. Other "TLS Error"
  // lines (a stray packet without a valid HMAC, keys out of sync) are survived
  // by openvpn itself.
  static bool isTlsNegotiationFailure(std::string_view line);

  static std::string toLower(std::string_view text);
};

}  // namespace nelvo

/*
 * Classifies single lines of openvpn output by looking for known phrases. Each test is a pure
 * function of the line it is given, so the tests keep no state and can be called in any order.
 * Adapter failures are split by stream: both matchers share one common phrase list and one test
 * for fatal exits, and the stdout matcher adds further phrases. A busy tunnel device is kept apart
 * from a missing permission, although both show up in the same ioctl message.
 */
#include "core/services/openvpn/vexa_openvpn_log_parser.h"

#include <array>
#include <cctype>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using text::contains;
using text::containsAny;

// Some entries are contained in others: "TCP/UDP: Preserving" already covers the two longer forms,
// so removing only a long form changes nothing.
constexpr std::array<std::string_view, 11> kProgressPatterns = {
    "TCP/UDP: Preserving recently used remote address",
    "Attempting to establish TCP connection",
    "UDPv4 link local",
    "UDPv4 link remote",
    "TCP/UDP: Preserving recently used remote",
    "Socket Buffers",
    "Attempting to establish",
    "RESOLVE:",
    "TCP/UDP: Preserving",
    "UDP link local",
    "UDP link remote",
};

// These must stay in lower case, because isTapRelatedLine lowers the line before it compares. The
// match is broad: "tun" is also found in "tunnel".
constexpr std::array<std::string_view, 6> kTapWords = {"tap", "adapter", "tun", "device", "interface", "driver"};

// Phrases of adapter failures shared by both streams (several belong to the
// adapter driver of another operating system and never appear on Linux).
bool matchesCommonTapFailure(std::string_view line) {
  static constexpr std::array<std::string_view, 5> head = {
      "There are no TAP-Windows adapters on this system",
      "All TAP-Windows adapters on this system are currently in use",
      "TAP adapter is missing",
      "TUN/TAP I/O operation aborted",
      "read from TUN/TAP : The I/O operation has been aborted",
  };
  if (containsAny(line, head)) return true;
  // Neither part is enough alone: the read error has to come with this code to count as an adapter
  // failure.
  if (contains(line, "read from TUN/TAP") && contains(line, "code=995")) return true;
  static constexpr std::array<std::string_view, 3> mid = {
      "TUN/TAP device is not available",
      "TUN/TAP device has been removed",
      "Cannot open TUN/TAP dev",
  };
  if (containsAny(line, mid)) return true;
  // Brings the Linux permission errors into both stream matchers. "Cannot ioctl TUNSETIFF tun0:
  // Device or resource busy" is not caught here, as the called test rules out a busy device first.
  if (VexaOpenVpnLogParser::isLinuxTunPermissionFailure(line)) return true;
  static constexpr std::array<std::string_view, 15> tail = {
      "No TAP Adapter Available",
      "You should be able to create a TAP-Windows adapter",
      "tapinstall.exe failed",
      "remove failed",
      "ovpn-dco-win driver is missing",
      "k of tap adapter",
      "TAP/DCO adapter is disabled",
      "DCO adapter is missing",
      "VPN Connection is being utilised by another Windows user",
      "OpenVPN Agent service is not running",
      "OpenVPN Agent service is missing",
      "Access denied",
      "Run as administrator",
      "certificate chain processed, but terminated in a root certificate",
      "driver signature",
  };
  return containsAny(line, tail);
}

// The exit message names no cause by itself, so "tap" must also occur in the line. `lower` has to
// be the lowered form of the same line; callers pass it in.
bool fatalTapExit(std::string_view line, const std::string& lower) {
  return contains(line, "Exiting due to fatal error") && contains(lower, "tap");
}

}  // namespace

std::string VexaOpenVpnLogParser::toLower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool VexaOpenVpnLogParser::isConnectionEstablished(std::string_view line) {
  return contains(line, "Initialization Sequence Completed");
}

bool VexaOpenVpnLogParser::isAuthFailure(std::string_view line) { return contains(line, "AUTH_FAILED"); }

bool VexaOpenVpnLogParser::isAuthFailureStderr(std::string_view line) { return contains(line, "AUTH_FAILED"); }

// Both phrases are needed, since the ioctl message alone also stands for other causes, such as a
// missing permission.
bool VexaOpenVpnLogParser::isTunnelDeviceBusy(std::string_view line) {
  return contains(line, "Cannot ioctl TUNSETIFF") && contains(line, "Device or resource busy");
}

bool VexaOpenVpnLogParser::isLinuxTunPermissionFailure(std::string_view line) {
  // Must come before the next test, which would otherwise claim the busy case too, as both share
  // the TUNSETIFF phrase.
  if (isTunnelDeviceBusy(line)) return false;
  if (contains(line, "Cannot ioctl TUNSETIFF")) return true;
  // "Operation not permitted" can concern other calls as well, so the line must mention tun:
  // "write UDP: Operation not permitted" gives false, while the same error on /dev/net/tun gives
  // true.
  return contains(line, "Operation not permitted") && contains(toLower(line), "tun");
}

bool VexaOpenVpnLogParser::isTapRelatedLine(std::string_view line) { return containsAny(toLower(line), kTapWords); }

bool VexaOpenVpnLogParser::isConnectingProgress(std::string_view line) { return containsAny(line, kProgressPatterns); }

// Both parts must occur, whatever text stands between them.
bool VexaOpenVpnLogParser::isRouteExistsWarning(std::string_view line) {
  return contains(line, "Route addition via ipapi") && contains(line, "failed because route exists");
}

// Accepts every line that the stderr matcher accepts, and more: the phrases and error names below
// are tested only here.
bool VexaOpenVpnLogParser::_matchesStdoutTapFailure(std::string_view line) {
  const std::string lower = toLower(line);
  if (matchesCommonTapFailure(line)) return true;
  static constexpr std::array<std::string_view, 11> stdoutOnly = {
      "WriteFile failed on TAP device",
      "ReadFile failed on TAP device",
      "TAP device write error",
      "TAP device read error",
      "TAP adapter disconnected unexpectedly",
      "TAP adapter hardware failure",
      "Network adapter was disabled",
      "Network adapter was removed",
      "Device manager disabled adapter",
      "Adapter not found in system",
      "Network interface disappeared",
  };
  if (containsAny(line, stdoutOnly)) return true;
  // A file that is not found may be any file, so this error counts only together with "tap"; the
  // two device errors after it count on their own.
  if (contains(line, "ERROR_FILE_NOT_FOUND") && contains(lower, "tap")) return true;
  if (contains(line, "ERROR_DEVICE_NOT_AVAILABLE")) return true;
  if (contains(line, "ERROR_NO_SUCH_DEVICE")) return true;
  if (contains(line, "The system cannot find the device specified") && contains(lower, "tap")) return true;
  return fatalTapExit(line, lower);
}

bool VexaOpenVpnLogParser::_matchesStderrTapFailure(std::string_view line) {
  const std::string lower = toLower(line);
  if (matchesCommonTapFailure(line)) return true;
  return fatalTapExit(line, lower);
}

bool VexaOpenVpnLogParser::isTlsNegotiationFailure(std::string_view line) {
  return contains(line, "TLS key negotiation failed") || contains(line, "TLS handshake failed");
}

}  // namespace nelvo

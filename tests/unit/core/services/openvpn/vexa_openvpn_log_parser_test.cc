/*
 * Feeds sample openvpn output lines to the log parser's static predicates and compares the answers
 * with a table. Each row pairs one line with eight expected answers, and the loop puts that line
 * to nine predicates, because both authentication checks share one answer. The predicates are
 * independent, so a line may satisfy several or none. A busy tunnel device has no column and is
 * checked separately before the loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_log_parser.h"

namespace nelvo {
namespace {

using P = VexaOpenVpnLogParser;

// Rows fill these fields by position, so a flag inserted in the middle would shift the meaning of
// every row after it.
struct PredicateCase {
  const char* line;
  bool established, auth, tunPermission, tapRelated, progress, routeExists, stdoutTap, stderrTap;
};

TEST(OpenVpnLogParser, PredicateTable) {
  // Many rows are near misses. "Operation not permitted (errno=1)" matches nothing until TUNSETIFF
  // appears with it, and the route warning needs "ipapi [adaptive]". The last two columns differ
  // on purpose: "TAP adapter disconnected unexpectedly" is a failure on stdout but not on stderr.
  const std::vector<PredicateCase> cases = {
      {"2026-12-14 Initialization Sequence Completed", true, false, false, false, false, false, false, false},
      {"AUTH: Received control message: AUTH_FAILED", false, true, false, false, false, false, false, false},
      {"Cannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)", false, false, true, true, false, false,
       true, true},
      {"ERROR: Cannot open TUN/TAP dev /dev/net/tun: Operation not permitted", false, false, true, true, false, false,
       true, true},
      {"Operation not permitted (errno=1)", false, false, false, false, false, false, false, false},
      {"UDPv4 link remote: [AF_INET]10.250.0.1:1194", false, false, false, false, true, false, false, false},
      {"RESOLVE: Cannot resolve host address: vpn.example:1194", false, false, false, false, true, false, false,
       false},
      {"Route addition via IPAPI failed because route exists", false, false, false, false, false, false, false,
       false},
      {"Route addition via ipapi [adaptive] failed because route exists", false, false, false, false, false, true,
       false, false},
      {"TAP adapter disconnected unexpectedly", false, false, false, true, false, false, true, false},
      {"ERROR_FILE_NOT_FOUND opening tap device", false, false, false, true, false, false, true, false},
      {"ERROR_FILE_NOT_FOUND", false, false, false, false, false, false, false, false},
      {"Some Exiting due to fatal error", false, false, false, false, false, false, false, false},
      {"TAP: Exiting due to fatal error", false, false, false, true, false, false, true, true},
      {"Access denied by security policy", false, false, false, false, false, false, true, true},
      {"k of tap adapter", false, false, false, true, false, false, true, true},
      {"read from TUN/TAP [code=995]", false, false, false, true, false, false, true, true},
      {"Network interface disappeared", false, false, false, true, false, false, true, false},
      {"Data Channel: cipher 'AES-256-GCM'", false, false, false, false, false, false, false, false},
  };
  // Busy and forbidden devices both produce a TUNSETIFF line, so only the reason tells them apart;
  // neither may be taken for the other.
  EXPECT_TRUE(P::isTunnelDeviceBusy("ERROR: Cannot ioctl TUNSETIFF nelvo0: Device or resource busy (errno=16)"));
  EXPECT_FALSE(P::isLinuxTunPermissionFailure("ERROR: Cannot ioctl TUNSETIFF nelvo0: Device or resource busy (errno=16)"));
  EXPECT_FALSE(P::isTunnelDeviceBusy("Cannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)"));
  for (const auto& c : cases) {
    // Adds the sample line to each failure message, since the checks below would otherwise not say
    // which row failed.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(P::isConnectionEstablished(c.line), c.established);
    EXPECT_EQ(P::isAuthFailure(c.line), c.auth);
    EXPECT_EQ(P::isAuthFailureStderr(c.line), c.auth);
    EXPECT_EQ(P::isLinuxTunPermissionFailure(c.line), c.tunPermission);
    EXPECT_EQ(P::isTapRelatedLine(c.line), c.tapRelated);
    EXPECT_EQ(P::isConnectingProgress(c.line), c.progress);
    EXPECT_EQ(P::isRouteExistsWarning(c.line), c.routeExists);
    EXPECT_EQ(P::_matchesStdoutTapFailure(c.line), c.stdoutTap);
    EXPECT_EQ(P::_matchesStderrTapFailure(c.line), c.stderrTap);
  }
}

}  // namespace
}  // namespace nelvo

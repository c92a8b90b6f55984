/*
 * Reads OpenVPN's log text and works out which host routes are still in place after the process
 * ended. An added route counts when it leads to a single host through a device other than the
 * tunnel's and no matching removal follows. Each case passes a log to leftoverHostRoutes and
 * compares the routes returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_cleanup.h"

namespace nelvo {
namespace {

TEST(OpenVpnCleanupHostRoutes, OnlyRoutesOpenVpnAddedOutsideTheTunnelAndDidNotRemove) {
  const std::string t = "2026-12-14 14:54:19 ";
  const struct {
    const char* what;
    std::string log;
    std::vector<OpenVpnHostRoute> expected;
  } cases[] = {
      {"the server route after a kill",
       t + "net_route_v4_add: 10.250.0.1/32 via 10.250.0.1 dev e2c0 table 0 metric -1\n" + t +
           "net_route_v4_add: 0.0.0.0/1 via 10.251.0.1 dev [NULL] table 0 metric -1\n",
       {{false, "10.250.0.1/32", "10.250.0.1", "e2c0"}}},
      {"removed by openvpn itself", t + "net_route_v4_add: 1.2.3.4/32 via 192.168.1.1 dev eth0 table 0 metric -1\n" +
                                        t + "net_route_v4_del: 1.2.3.4/32 via 192.168.1.1 dev eth0 table 0 metric -1\n",
       {}},
      {"IPv6 server", t + "net_route_v6_add: 2001:db8::1/128 via fe80::1 dev wlan0 table 0 metric -1\n",
       {{true, "2001:db8::1/128", "fe80::1", "wlan0"}}},
      {"routes through the tunnel device go with it",
       t + "net_route_v4_add: 10.1.0.1/32 via 10.251.0.1 dev nelvo0 table 0 metric -1\n", {}},
      {"anything that is not an address or a device name is ignored",
       t + "net_route_v4_add: 1.2.3.4/32 via 1.2.3.4;reboot dev eth0\n" + t +
           "net_route_v4_add: 1.2.3.4/32 via 1.1.1.1 dev ../x\n" + t + "net_route_v4_add: 1.2.3.0/24 via 1.1.1.1 dev eth0\n" +
           t + "net_route_v4_add: 1.2.3.4/32 via 1.1.1.1\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VexaOpenVpnCleanup::leftoverHostRoutes(c.log), c.expected);
  }
}

}  // namespace
}  // namespace nelvo

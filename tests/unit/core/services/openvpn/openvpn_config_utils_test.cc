/*
 * Checks two text passes over an OpenVPN config: one reads hosts, ports and the transport out of
 * it, the other writes resolved addresses into its remote lines. Both leave commented lines out of
 * account, and the rewrite puts lines the config lacks at its end.
 */
#include "core/services/openvpn/openvpn_config_utils.h"

#include <gtest/gtest.h>

#include "platform/async/clock.h"

using nelvo::OpenVpnConfigUtils;

namespace {

TEST(OpenVpnConfigUtilsTest, HintsSkipCommentsAndTakeTheFirstTransport) {
  nelvo::platform::ScopedVirtualClock clock;
  const std::string config =
      "client\n"
      "# remote commented.example 9999 tcp\n"
      "; proto tcp\n"
      "  REMOTE vpn1.example 1194 udp\r\n"
      "remote vpn2.example 443 tcp-client\n"
      "remote vpn1.example 1194\n"
      "remote vpn3.example\n"
      "proto tcp\n";
  auto h = OpenVpnConfigUtils::parseEndpointHints(config);
  // Hosts keep the file's order and their repeats, one for each active remote line. Ports are
  // listed once: 1194 stands on two lines and appears once, and vpn3.example, which has none, adds
  // nothing.
  EXPECT_EQ(h.hosts, (std::vector<std::string>{"vpn1.example", "vpn2.example", "vpn1.example", "vpn3.example"}));
  EXPECT_EQ(h.ports, (std::vector<int>{1194, 443}));
  EXPECT_EQ(h.protocol, "udp");

  auto none = OpenVpnConfigUtils::parseEndpointHints("client\ndev tun\n");
  EXPECT_TRUE(none.hosts.empty());
  EXPECT_FALSE(none.protocol);
  // The transport is lower-cased and loses its "-client" ending.
  EXPECT_EQ(OpenVpnConfigUtils::parseEndpointHints("proto TCP-client\nremote a 1\n").protocol, "tcp");
}

// The first address replaces the host name and the second becomes a new remote line, with the port
// 1194 but without the transport.
TEST(OpenVpnConfigUtilsTest, RewritePointsHostNameAtAddressesAndAppendsTheRest) {
  const std::string config =
      "client\n"
      "proto udp\n"
      "remote vpn1.example 1194 udp\n"
      "# remote old.example 1194\n"
      "dev tun";
  auto out = OpenVpnConfigUtils::rewriteConfigWithResolvedIps(config, {"198.51.100.7", "198.51.100.8"}, "udp",
                                                              std::nullopt);
  EXPECT_EQ(out,
            "client\n"
            "proto udp\n"
            "remote 198.51.100.7 1194 udp\n"
            "# remote old.example 1194\n"
            "dev tun\n"
            "remote 198.51.100.8 1194");
}

TEST(OpenVpnConfigUtilsTest, RewriteCases) {
  struct Case {
    std::string name, config;
    // An empty list returns the config byte for byte, even when a transport and a port are given.
    std::vector<std::string> addresses;
    std::optional<std::string> proto;
    // A given port also replaces the one on existing remote lines. Without it, appended lines take
    // the port of the first remote line that has one, 1300 where only b.example names a port.
    std::optional<int> port;
    // Added lines are joined on with a line feed, so a config that already ends in one shows a
    // blank line before them.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"literal remotes get no extra lines", "remote 10.0.0.1 1194\nremote 10.0.0.2 1194", {"198.51.100.7", "198.51.100.8"},
       std::nullopt, std::nullopt, "remote 198.51.100.7 1194\nremote 198.51.100.7 1194"},
      {"missing proto line is appended", "remote vpn.example 1194\n", {"198.51.100.7"}, "TCP", 443,
       "remote 198.51.100.7 443\n\nproto tcp"},
      {"different proto line is replaced", "  proto udp\nremote vpn.example\n", {"198.51.100.7"}, "tcp", std::nullopt,
       "proto tcp\nremote 198.51.100.7\n"},
      {"given port wins for appended lines", "remote vpn.example 1194\n", {"198.51.100.7", "2001:db8::1"}, std::nullopt,
       51820, "remote 198.51.100.7 51820\n\nremote 2001:db8::1 51820"},
      {"port of the first remote line that has one", "remote a.example\nremote b.example 1300\n", {"10.1.1.1", "10.1.1.2"},
       std::nullopt, std::nullopt, "remote 10.1.1.1\nremote 10.1.1.1 1300\n\nremote 10.1.1.2 1300"},
      {"empty address list changes nothing", "remote vpn.example 1194\r\nproto udp\n", {}, "tcp", 1,
       "remote vpn.example 1194\r\nproto udp\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenVpnConfigUtils::rewriteConfigWithResolvedIps(c.config, c.addresses, c.proto, c.port), c.expected)
        << c.name;
}

}  // namespace

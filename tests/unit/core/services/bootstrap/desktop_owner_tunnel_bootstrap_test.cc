/*
 * Runs usesSanctumSession over possible VPN settings and checks the text form of two outcomes.
 */
#include <gtest/gtest.h>

#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"

namespace nelvo {
using json = nlohmann::json;

// Of these cases, only a primary_method of exactly "vpn_credentials" gives false. Missing
// settings, an empty object, another method and the upper-case spelling give true, so the
// comparison is case-sensitive.
TEST(DesktopOwnerTunnelBootstrapTest, OnlyVpnCredentialsRoutingSkipsTheExchange) {
  struct Case {
    std::optional<json> vpn;
    bool sanctum;
  } cases[] = {
      {std::nullopt, true},
      {json::object(), true},
      {json{{"tunnel_auth", {{"primary_method", "sanctum_session"}}}}, true},
      {json{{"tunnel_auth", {{"primary_method", "other"}}}}, true},
      {json{{"tunnel_auth", {{"primary_method", "VPN_CREDENTIALS"}}}}, true},
      {json{{"tunnel_auth", {{"primary_method", "vpn_credentials"}}}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesktopOwnerTunnelBootstrap::usesSanctumSession(c.vpn), c.sanctum) << (c.vpn ? c.vpn->dump() : "none");
  EXPECT_EQ(toString(DesktopOwnerTunnelOutcome::ready), "DesktopOwnerTunnelOutcome.ready");
  EXPECT_EQ(toString(DesktopOwnerTunnelOutcome::needsCredentials), "DesktopOwnerTunnelOutcome.needsCredentials");
}

}  // namespace nelvo

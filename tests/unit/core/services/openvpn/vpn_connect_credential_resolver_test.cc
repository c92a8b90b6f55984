#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vpn_connect_credential_resolver.h"

namespace nelvo {
namespace {

TEST(VpnConnectCredentialResolver, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"client\r\n<auth-user-pass>\r\nu\r\np\r\n</auth-user-pass>\r\n", "inline_auth_user_pass"},
      {"client\nauth-user-pass [[inline]]\n", "inline_auth_user_pass"},
      {"client\n  AUTH-USER-PASS  \n<ca>\nx\n</ca>\n", "auth_user_pass_requires_client_password"},
      {"client\nauth-user-pass\tcreds.txt\n", "auth_user_pass_requires_client_password"},
      {"# auth-user-pass\nclient\n<cert>\nx\n</cert>\n", "cert_or_key_auth"},
      // ";" starts a comment too, as openvpn reads it, with either line end.
      {";auth-user-pass\r\nclient\r\n<cert>\r\nx\r\n</cert>\r\n", "cert_or_key_auth"},
      {"  ; auth-user-pass\n# auth-user-pass\nclient\n<key>\nx\n</key>\n", "cert_or_key_auth"},
      {"client\nauth-user-pass-verify x\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [config, mode] : cases)
    EXPECT_EQ(VpnConnectCredentialResolver::describeConfigAuthMode(config), mode) << config;
  EXPECT_TRUE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, ""));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, "pw"));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[2].first, ""));
}

}  // namespace
}  // namespace nelvo

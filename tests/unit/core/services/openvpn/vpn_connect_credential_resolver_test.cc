/*
 * Checks how a profile's text is classified by the way it authenticates, when a start may rely on
 * credentials inside the profile, and which server rows receive a user name and password. The
 * functions under test are static and work on the strings they are given, so the cases need no
 * set-up.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/services/openvpn/vpn_connect_credential_resolver.h"

namespace nelvo {
namespace {

TEST(VpnConnectCredentialResolver, Table) {
  // The directive counts in any letter case and with space around it, but only as a whole word:
  // "auth-user-pass-verify" is not a match. A certificate or key block decides the mode when the
  // directive appears only in comments.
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
  // These pick profiles by index, so rows 0 (inline credentials) and 2 (a password is needed) must
  // keep their places. A password that was supplied wins over the inline block.
  EXPECT_TRUE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, ""));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, "pw"));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[2].first, ""));
}

TEST(VpnConnectCredentialResolver, ResolveGivesCredentialsOnlyToPartnerRowsThatHaveBoth) {
  using O = std::optional<std::string>;
  struct Case {
    O mode, password, username, alias, source;
    std::pair<std::string, std::string> expected;
  };
  // Both halves are empty, so a missing password or a blank user name never yields half a pair.
  const std::pair<std::string, std::string> none{"", ""};
  const std::vector<Case> cases = {
      {O("user_pass"), O("pw"), O("  user "), O("x"), std::nullopt, {"user", "pw"}},
      {O(" USER_PASS "), O(" pw "), O("user"), std::nullopt, std::nullopt, {"user", " pw "}},
      {std::nullopt, O("pw"), O("user"), O("nelvo|DE-1"), std::nullopt, {"user", "pw"}},
      {std::nullopt, O("pw"), O("user"), O("public|DE-1"), O("partner"), {"user", "pw"}},
      // A catalogue row gets nothing, whatever the answer carried.
      {std::nullopt, O("pw"), O("user"), O("public|DE-1"), O("public"), none},
      {O("user_pass"), O("pw"), O("   "), O("x"), std::nullopt, none},
      {O("user_pass"), O(""), O("user"), O("x"), std::nullopt, none},
      {O("user_pass"), std::nullopt, O("user"), O("x"), std::nullopt, none},
  };
  // The user name is trimmed but the password is kept exactly: " pw " keeps its spaces. Without a
  // mode, a "nelvo|" alias or the source "partner" is enough.
  for (const auto& c : cases)
    EXPECT_EQ(VpnConnectCredentialResolver::resolve(c.mode, c.password, c.username, c.alias, c.source), c.expected)
        << c.mode.value_or("-") << " / " << c.alias.value_or("-") << " / " << c.source.value_or("-");
}

}  // namespace
}  // namespace nelvo

// The root message and the connect-failure text of the connect path's
// errors, and the text forms of its own exception types.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/exceptions/vpn_exception.h"
#include "core/models/vpn_exceptions.h"
#include "core/services/openvpn/vpn_connect_credential_resolver.h"

namespace nelvo {
namespace {

TEST(VpnConnectFailureText, RootMessageTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Server unreachable ", "Server unreachable"},
      {"VpnException: VPN connect failed: TLS handshake failed", "TLS handshake failed"},
      {"vpn CONNECT failed:   denied", "denied"},
      // Nested prefixes are taken off round by round.
      {"VpnException: VpnException: VPN connect failed: VpnException: timeout", "timeout"},
      // The exact case of "VpnException:" only.
      {"vpnexception: kept", "vpnexception: kept"},
      {"", ""},
  };
  for (const auto& [text, root] : cases) EXPECT_EQ(VpnException::rootMessage(text), root) << text;
  // Nine layers: the ninth stays after eight rounds.
  std::string deep = "x";
  for (int i = 0; i < 9; ++i) deep = "VpnException: " + deep;
  EXPECT_EQ(VpnException::rootMessage(deep), "VpnException: x");
  // An error object: a VpnException gives its message, another error its text.
  EXPECT_EQ(VpnException::rootMessage(std::make_exception_ptr(VpnException("VPN connect failed: Sign in required"))),
            "Sign in required");
  EXPECT_EQ(VpnException::rootMessage(std::make_exception_ptr(std::runtime_error("VpnException: boom"))), "boom");
}

TEST(VpnConnectFailureText, ConnectFailedWritesThePrefixOnce) {
  EXPECT_EQ(VpnException::connectFailed("denied").message(), "VPN connect failed: denied");
  EXPECT_EQ(VpnException::connectFailed("VpnException: VPN connect failed: denied").message(),
            "VPN connect failed: denied");
  EXPECT_EQ(VpnException::connectFailed("platform error before connected").technicalDetails(),
            "VpnException: VPN connect failed: platform error before connected");
}

TEST(VpnConnectFailureText, ConnectPathExceptionTexts) {
  EXPECT_EQ(connect::PartnerAccessDeniedException("p-7").toString(),
            "PartnerAccessDeniedException(partner_access_denied, p-7)");
  EXPECT_EQ(connect::PartnerCredentialsUnavailableException("later").toString(),
            "PartnerCredentialsUnavailableException: later");
  EXPECT_EQ(connect::ActionAlreadyActiveException("VPN connection already in progress", "connect_vpn").toString(),
            "ActionAlreadyActiveException: VPN connection already in progress (action: connect_vpn)");
}

TEST(VpnConnectFailureText, RequiresClientUserPass) {
  EXPECT_TRUE(VpnConnectCredentialResolver::requiresClientUserPass("client\r\nauth-user-pass\r\n"));
  EXPECT_TRUE(VpnConnectCredentialResolver::requiresClientUserPass("<auth-user-pass>\nu\np\n</auth-user-pass>\n"));
  EXPECT_FALSE(VpnConnectCredentialResolver::requiresClientUserPass(";auth-user-pass\n<cert>\nx\n</cert>\n"));
  EXPECT_FALSE(VpnConnectCredentialResolver::requiresClientUserPass("client\n"));
}

}  // namespace
}  // namespace nelvo

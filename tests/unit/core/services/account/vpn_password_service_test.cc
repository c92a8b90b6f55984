/*
 * Checks the error code, message and flags read from VPN password replies, including bodies that
 * are not JSON.
 */
#include <gtest/gtest.h>

#include "core/services/account/vpn_password_service.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(VpnPasswordResponseParserTest, FailureCodesAndFlags) {
  // An empty object names no code, so the 403 status supplies it while the message stays generic.
  auto forbidden = VpnPasswordResponseParser::parseFailure("{}", 403);
  EXPECT_EQ(forbidden.errorCode, "sanctum_required");
  EXPECT_EQ(forbidden.message, "Request failed");
  auto html = VpnPasswordResponseParser::parseFailure("<html>oops</html>", 500);
  EXPECT_EQ(html.errorCode, "server_error");
  EXPECT_EQ(html.message, "Server error");
  EXPECT_EQ(html.httpStatus, 500);
  EXPECT_TRUE(VpnPasswordResponseParser::ownerSessionRevoked(R"({"data":{"owner_session_revoked":true}})"));
  // This flag counts only inside data.
  EXPECT_FALSE(VpnPasswordResponseParser::ownerSessionRevoked(R"({"data":{},"owner_session_revoked":true})"));
  // A false inside data beats a true outside it; the outer value is used when data lacks the flag.
  EXPECT_FALSE(VpnPasswordResponseParser::credentialsRevealAvailable(
      R"({"data":{"credentials_reveal_available":false},"credentials_reveal_available":true})"));
  EXPECT_TRUE(VpnPasswordResponseParser::credentialsRevealAvailable(R"({"data":{},"credentials_reveal_available":true})"));
}

}  // namespace

}  // namespace nelvo

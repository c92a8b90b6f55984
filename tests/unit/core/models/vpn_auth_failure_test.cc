#include <gtest/gtest.h>

#include "core/models/vpn_auth_failure.h"

using namespace nelvo;
using json = nlohmann::json;

namespace {

TEST(VpnAuthFailureTest, ParsesReasonActionAndMessage) {
  auto f = VpnAuthFailure::tryParse(json::parse(
      R"({"message":" Busy elsewhere ","data":{"failure_reason":"profile-already-connected",
          "available_profiles":[{"id":"12","name":"B"},{"id":"x"}],"profile_id":5}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, VpnAuthFailureReason::profileAlreadyConnected);
  EXPECT_EQ(f->action, VpnAuthFailureAction::switchProfile);
  EXPECT_EQ(f->message, "Busy elsewhere");
  ASSERT_TRUE(f->takeoverContext);
  ASSERT_EQ(f->takeoverContext->availableProfiles.size(), 1u);
  EXPECT_EQ(f->takeoverContext->availableProfiles[0].id, 12);

  auto suspended = VpnAuthFailure::tryParse(json::parse(R"({"data":{"entitlement_denial_code":"ACCOUNT_SUSPENDED"}})"));
  ASSERT_TRUE(suspended);
  EXPECT_EQ(suspended->message, "Account suspended");
  EXPECT_TRUE(suspended->shouldNotRetry());

  EXPECT_FALSE(VpnAuthFailure::tryParse(json::parse(R"({"message":"m"})")));
  auto resolved = VpnAuthFailure::resolveAuthFailure(json::parse(R"({"message":"m"})"), std::string("  "));
  EXPECT_EQ(resolved.reason, VpnAuthFailureReason::unknown);
  EXPECT_EQ(resolved.message, "Authentication failed");
}

}  // namespace

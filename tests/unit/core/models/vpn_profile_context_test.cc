#include <gtest/gtest.h>

#include "core/models/vpn_profile_context.h"

using namespace nelvo;
using json = nlohmann::json;

namespace {

TEST(VpnProfileContextTest, KeepsTheOwnerTokenOnlyForAPrimaryNonSharedProfile) {
  auto owner = VpnProfileContext::tryParse(
      json::parse(R"({"is_primary":true,"owner_session_token":"o","owner_session_expires_in":"60","profile_id":"4"})"));
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->hasOwnerBillingSession());
  EXPECT_EQ(owner->ownerSessionExpiresIn, 60);
  EXPECT_EQ(owner->profileId, 4);

  auto shared = VpnProfileContext::tryParse(
      json::parse(R"({"is_primary":true,"identity_kind":" Shared_Profile ","owner_session_token":"o"})"));
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->ownerSessionToken);
  EXPECT_FALSE(shared->hasOwnerBillingSession());

  EXPECT_FALSE(VpnProfileContext::tryParse(json::parse(R"({"config_token":"x"})")));
  EXPECT_FALSE(VpnProfileContext::tryParse(json::parse(R"({"is_primary":"yes"})")));
  EXPECT_FALSE(VpnProfileContext::tryParse(json::array()));
}

}  // namespace

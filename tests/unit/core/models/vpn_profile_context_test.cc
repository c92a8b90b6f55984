#include <gtest/gtest.h>

#include "core/models/vpn_profile_context.h"

namespace nelvo {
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

namespace {

struct ContextCase {
  const char* data;
  bool parsed;
  std::optional<std::int64_t> profileId;
  bool isPrimary;
  SessionIdentityKind kind;
  bool ownerToken;
};

// A member of the wrong kind counts as absent instead of failing the answer.
TEST(VpnProfileContextTest, WrongKindsCountAsAbsent) {
  using K = SessionIdentityKind;
  const ContextCase cases[] = {
      {R"({"tunnel_auth":{"primary_method":"sanctum"}})", true, std::nullopt, false, K::unknown, false},
      {R"({})", false, std::nullopt, false, K::unknown, false},
      {R"({"identity_kind":7})", false, std::nullopt, false, K::unknown, false},
      {R"({"identity_kind":7,"profile_id":3})", true, 3, false, K::unknown, false},
      {R"({"is_primary":"true","profile_id":"9","owner_session_token":"o"})", true, 9, false, K::unknown, false},
      {R"({"tunnel_auth":"sanctum"})", false, std::nullopt, false, K::unknown, false},
      {R"({"tunnel_auth":[],"is_primary":true,"owner_session_token":"o"})", true, std::nullopt, true, K::unknown,
       true},
      {R"({"is_primary":true,"owner_session_token":42})", true, std::nullopt, true, K::unknown, false},
      {R"({"owner_session_token":{"t":1}})", false, std::nullopt, false, K::unknown, false},
      {R"({"profile_id":true,"account_id":null})", false, std::nullopt, false, K::unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto context = VpnProfileContext::tryParse(json::parse(c.data));
    ASSERT_EQ(context.has_value(), c.parsed);
    if (!context) continue;
    EXPECT_EQ(context->profileId, c.profileId);
    EXPECT_EQ(context->isPrimary, c.isPrimary);
    EXPECT_EQ(context->identityKind, c.kind);
    EXPECT_EQ(context->hasOwnerBillingSession(), c.ownerToken);
  }
}

}  // namespace

}  // namespace nelvo

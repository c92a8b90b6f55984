#include <gtest/gtest.h>

#include "core/models/vpn_auth_failure.h"

namespace nelvo {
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

namespace {

struct RefusalCase {
  const char* answer;
  bool parsed;
  VpnAuthFailureReason reason;
  VpnAuthFailureAction action;
  const char* message;
};

// What the service may send, written as it arrives.
TEST(VpnAuthFailureTest, RefusalTable) {
  using R = VpnAuthFailureReason;
  using A = VpnAuthFailureAction;
  const RefusalCase cases[] = {
      {R"({"data":{"failure_reason":"provision-pending"}})", true, R::profileNotReady, A::none,
       "VPN profile is still being set up"},
      {R"({"data":{"failure_reason":" no_primary_profile "}})", true, R::profileNotReady, A::none,
       "VPN profile is still being set up"},
      {R"({"data":{"failure_reason":"PROFILE_NOT_FOUND","action":"Switch_PROFILE"}})", true, R::invalidCredentials,
       A::switchProfile, "Invalid credentials"},
      {R"({"data":{"failure_reason":"ACCOUNT_EXPIRED","action":"reload"}})", true, R::accountExpired,
       A::contactSupport, "VPN access has expired"},
      {R"({"data":{"failure_reason":"account_suspended","action":"CONTACT_SUPPORT","message":"  "}})", true,
       R::accountSuspended, A::contactSupport, "Account suspended"},
      {R"({"data":{"failure_reason":"","entitlement_denial_code":"ACCOUNT_SUSPENDED"}})", true, R::accountSuspended,
       A::contactSupport, "Account suspended"},
      {R"({"data":{"failure_reason":"SOMETHING_NEW","entitlement_denial_message":"Plan ended"}})", true, R::unknown,
       A::none, "Plan ended"},
      {R"({"message":null,"data":{"failure_reason":"INVALID_CREDENTIALS","message":"Wrong"}})", true,
       R::invalidCredentials, A::none, "Wrong"},
      {R"({"data":{"failure_reason":"  "}})", false, R::unknown, A::none, ""},
      {R"({"data":"PROFILE_ALREADY_CONNECTED"})", false, R::unknown, A::none, ""},
      {R"({"failure_reason":"ACCOUNT_SUSPENDED"})", false, R::unknown, A::none, ""},
      {R"([1,2])", false, R::unknown, A::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto f = VpnAuthFailure::tryParse(json::parse(c.answer));
    ASSERT_EQ(f.has_value(), c.parsed);
    if (!f) continue;
    EXPECT_EQ(f->reason, c.reason);
    EXPECT_EQ(f->action, c.action);
    EXPECT_EQ(f->message, c.message);
    EXPECT_FALSE(f->takeoverContext);
  }
}

}  // namespace

}  // namespace nelvo

/*
 * Checks how account JSON becomes profile objects and what the app derives from them: readiness to
 * connect, pending provisioning, the login pair to use and the tunnel sign-in route. Most tests
 * parse a small literal and then ask the resulting object, so they cover the parser and the
 * derived rule together.
 */
#include <gtest/gtest.h>

#include "core/models/account_profile.h"
#include "core/services/account/vpn_password_service.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

// With no dashboard password data in the JSON, the status defaults to set and a change is allowed.
TEST(AccountProfileTest, MeWithoutUserMemberReadsTheTopLevel) {
  auto me = AccountMeResponse::fromJson(json::parse(R"({"id":5,"email":"a@b.test","vpn":{"can_connect":true}})"));
  EXPECT_EQ(me.user.id, 5);
  EXPECT_EQ(me.user.email, "a@b.test");
  EXPECT_TRUE(me.isVpnConnectReady());
  EXPECT_EQ(me.user.dashboardPassword.status, DashboardPasswordStatus::set);
  EXPECT_TRUE(me.user.dashboardPassword.canChange);
}

// Each case has a single member of the wrong type, at varying depth. Numbers and booleans in
// quotes are not converted, and one bad member rejects the whole response.
TEST(AccountProfileTest, WrongTypesFailTheWholeParse) {
  const char* cases[] = {
      R"({"user":{"id":"42"}})",
      R"({"user":{"email":7}})",
      R"({"user":{"id":1,"name":3}})",
      R"({"user":{"id":1},"vpn":{"can_connect":"yes"}})",
      R"({"user":{"id":1},"vpn":"x"})",
      R"({"user":{"id":1},"identity_kind":1})",
      R"({"user":{"id":1},"vpn":{"tunnel_auth":{"primary_endpoint":4}}})",
      R"({"user":{"id":1},"vpn":{"primary_profile":{"is_primary":"true"}}})",
  };
  for (const char* c : cases) EXPECT_THROW(AccountMeResponse::fromJson(json::parse(c)), AccountModelError) << c;
  // An explicit null is not a wrong type: it parses without an error.
  EXPECT_NO_THROW(AccountMeResponse::fromJson(json::parse(R"({"user":{"id":1,"name":null},"vpn":null})")));
}

// An unknown or absent password status reads as set, so only a recognised value can report unset.
// The identity kind is trimmed and compared without regard to case.
TEST(AccountProfileTest, StatusParsers) {
  EXPECT_EQ(parseDashboardPasswordStatus("UNSET"), DashboardPasswordStatus::unset);
  EXPECT_EQ(parseDashboardPasswordStatus("none"), DashboardPasswordStatus::set);
  EXPECT_EQ(parseDashboardPasswordStatus(std::nullopt), DashboardPasswordStatus::set);
  EXPECT_EQ(parseSessionIdentityKind(" Account_OWNER "), SessionIdentityKind::accountOwner);
}

// A primary profile's username wins unless it is empty, as in the first JSON, where "own" is used.
TEST(AccountProfileTest, ResolvedUsernameAndCredentials) {
  auto vpn = VpnProfileInfo::fromJson(
      json::parse(R"({"username":"own","password":"p1","primary_profile":{"id":3,"username":""}})"));
  EXPECT_EQ(vpn.resolvedUsername(), "own");
  auto withPrimary = VpnProfileInfo::fromJson(
      json::parse(R"({"username":"own","password":"p1","primary_profile":{"id":3,"username":"prim"}})"));
  EXPECT_EQ(withPrimary.resolvedUsername(), "prim");
  // A primary profile without a password falls through to the block's pair.
  EXPECT_EQ(withPrimary.resolvedCredentials(), std::make_pair(std::string("own"), std::string("p1")));
  // A null JSON value parses to an empty profile with no username instead of throwing.
  EXPECT_FALSE(VpnProfileInfo::fromJson(json()).resolvedUsername());
}

TEST(AccountProfileTest, ProvisioningRules) {
  EXPECT_TRUE(SignupProvisioningFields::isProvisionFailureReason("profile-not-ready"));
  EXPECT_FALSE(SignupProvisioningFields::isProvisionFailureReason("   "));
  // Having some failure reason is not enough: " x" does not make the account pending, while
  // "profile-not-ready" below does.
  EXPECT_FALSE(AccountMeResponse::fromJson(json::parse(R"({"failure_reason":" x"})")).isRadiusProvisioningPending());
  auto pending = AccountMeResponse::fromJson(json::parse(R"({"failure_reason":"profile-not-ready"})"));
  EXPECT_TRUE(pending.isRadiusProvisioningPending());
  // A ready profile without can_connect still counts as pending; it takes both flags, as in the
  // case after it, to be ready to connect.
  auto readyNoConnect = AccountMeResponse::fromJson(json::parse(R"({"vpn":{"profile_ready":true}})"));
  EXPECT_TRUE(readyNoConnect.isRadiusProvisioningPending());
  EXPECT_FALSE(readyNoConnect.isVpnConnectReady());
  auto both = AccountMeResponse::fromJson(json::parse(R"({"vpn":{"profile_ready":true,"can_connect":true}})"));
  EXPECT_TRUE(both.isVpnConnectReady());
  // Here a string in place of the vpn object is tolerated and leaves canConnect false, whereas
  // AccountMeResponse throws on the same input.
  auto fields = SignupProvisioningFields::fromJson(json::parse(R"({"vpn":"x","provisioning_pending":true})"));
  EXPECT_FALSE(fields.canConnect);
  EXPECT_TRUE(fields.needsVpnProfileProvisioning());
}

TEST(AccountProfileTest, TunnelRoutingHints) {
  EXPECT_TRUE(OwnerTunnelAuthRouting::usesSanctumSession(std::nullopt));
  // The method name is compared in exact case, so the upper-case form is not recognised and the
  // Sanctum session stays in use, just as with no profile at all.
  auto caps = VpnProfileInfo::fromJson(json::parse(R"({"tunnel_auth":{"primary_method":"VPN_CREDENTIALS"}})"));
  EXPECT_TRUE(OwnerTunnelAuthRouting::usesSanctumSession(caps));
  auto creds = VpnProfileInfo::fromJson(json::parse(R"({"tunnel_auth":{"primary_method":"vpn_credentials"}})"));
  EXPECT_FALSE(OwnerTunnelAuthRouting::usesSanctumSession(creds));

  // With vpn_credentials a change is allowed even though the password is not exposed. With
  // sanctum_session the two flags decide: false and true allow it, true and false refuse it.
  struct Case {
    const char* method;
    bool loginUi, exposed, canChange;
  } cases[] = {{"vpn_credentials", true, false, true},
               {"sanctum_session", false, true, true},
               {"sanctum_session", true, false, false}};
  for (const auto& c : cases) {
    VpnPasswordManagementContext ctx;
    ctx.tunnelAuth.primaryMethod = c.method;
    ctx.tunnelAuth.ownerVpnLoginUi = c.loginUi;
    ctx.tunnelAuth.ownerVpnPasswordExposed = c.exposed;
    EXPECT_EQ(ctx.canChangeWithCurrentPassword(), c.canChange) << c.method;
    // Reset is the exact opposite of change, so one of the two is offered in each case and never
    // both.
    EXPECT_EQ(ctx.prefersResetOverChange(), !c.canChange);
  }
}

}  // namespace

}  // namespace nelvo

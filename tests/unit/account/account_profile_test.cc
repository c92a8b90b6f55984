/*
 * Feeds small JSON texts and hand-built values to the account, signup, partner and social sign-in
 * helpers and checks what comes out. Each test stands alone: it parses or builds its input, calls
 * the helpers and compares the results, with no fixture and no state shared between tests. Many
 * cases sit at the edges, such as absent members, wrong JSON types, stray blanks and letter case,
 * because these decide whether a reply is rejected, replaced by a default or believed.
 */
#include <gtest/gtest.h>

#include "core/models/account_profile.h"
#include "core/services/account/account_auth_response_parser.h"
#include "core/services/account/signup_router.h"
#include "core/services/account/vpn_password_service.h"
#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/social_auth_orchestrator.h"
#include "core/services/social_auth/social_auth_token_source.h"

using namespace nelvo;
using json = nlohmann::json;

namespace {

TEST(AccountProfileTest, MeWithoutUserMemberReadsTheTopLevel) {
  auto me = AccountMeResponse::fromJson(json::parse(R"({"id":5,"email":"a@b.test","vpn":{"can_connect":true}})"));
  EXPECT_EQ(me.user.id, 5);
  EXPECT_EQ(me.user.email, "a@b.test");
  EXPECT_TRUE(me.isVpnConnectReady());
  // Nothing in this reply mentions a dashboard password, so both values are defaults: silence
  // counts as a password that is set and may be changed.
  EXPECT_EQ(me.user.dashboardPassword.status, DashboardPasswordStatus::set);
  EXPECT_TRUE(me.user.dashboardPassword.canChange);
}

// One member of the wrong type rejects the whole reply instead of being skipped or converted; even
// an id of "42" in quotes throws. Null is not a wrong type: the last check expects a null name and
// a null vpn block to parse.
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
  EXPECT_NO_THROW(AccountMeResponse::fromJson(json::parse(R"({"user":{"id":1,"name":null},"vpn":null})")));
}

TEST(AccountProfileTest, StatusParsers) {
  EXPECT_EQ(parseDashboardPasswordStatus("UNSET"), DashboardPasswordStatus::unset);
  // An unknown word and a missing value both give set, so text the parser does not recognise never
  // reads as unset.
  EXPECT_EQ(parseDashboardPasswordStatus("none"), DashboardPasswordStatus::set);
  EXPECT_EQ(parseDashboardPasswordStatus(std::nullopt), DashboardPasswordStatus::set);
  EXPECT_EQ(parseSessionIdentityKind(" Account_OWNER "), SessionIdentityKind::accountOwner);
}

TEST(AccountProfileTest, ResolvedUsernameAndCredentials) {
  auto vpn = VpnProfileInfo::fromJson(
      json::parse(R"({"username":"own","password":"p1","primary_profile":{"id":3,"username":""}})"));
  // The empty username in the primary profile counts as absent, so the block's own name is used.
  // With "prim" filled in below, the primary profile wins.
  EXPECT_EQ(vpn.resolvedUsername(), "own");
  auto withPrimary = VpnProfileInfo::fromJson(
      json::parse(R"({"username":"own","password":"p1","primary_profile":{"id":3,"username":"prim"}})"));
  EXPECT_EQ(withPrimary.resolvedUsername(), "prim");
  // A primary profile without a password falls through to the block's pair.
  EXPECT_EQ(withPrimary.resolvedCredentials(), std::make_pair(std::string("own"), std::string("p1")));
  // A default-constructed json is null, so this is the absent-block case: it parses to an empty
  // value and yields no username.
  EXPECT_FALSE(VpnProfileInfo::fromJson(json()).resolvedUsername());
}

TEST(AccountProfileTest, ProvisioningRules) {
  EXPECT_TRUE(SignupProvisioningFields::isProvisionFailureReason("profile-not-ready"));
  EXPECT_FALSE(SignupProvisioningFields::isProvisionFailureReason("   "));
  // An unknown reason does not mark the account as pending, whereas "profile-not-ready" on the
  // next lines does.
  EXPECT_FALSE(AccountMeResponse::fromJson(json::parse(R"({"failure_reason":" x"})")).isRadiusProvisioningPending());
  auto pending = AccountMeResponse::fromJson(json::parse(R"({"failure_reason":"profile-not-ready"})"));
  EXPECT_TRUE(pending.isRadiusProvisioningPending());
  auto readyNoConnect = AccountMeResponse::fromJson(json::parse(R"({"vpn":{"profile_ready":true}})"));
  // A ready profile is not enough while can_connect is missing: the account still counts as
  // pending and not connectable.
  EXPECT_TRUE(readyNoConnect.isRadiusProvisioningPending());
  EXPECT_FALSE(readyNoConnect.isVpnConnectReady());
  auto both = AccountMeResponse::fromJson(json::parse(R"({"vpn":{"profile_ready":true,"can_connect":true}})"));
  EXPECT_TRUE(both.isVpnConnectReady());
  // This parser is more lenient than AccountMeResponse, which throws on the same "vpn":"x". Here
  // the bad block only leaves canConnect false.
  auto fields = SignupProvisioningFields::fromJson(json::parse(R"({"vpn":"x","provisioning_pending":true})"));
  EXPECT_FALSE(fields.canConnect);
  EXPECT_TRUE(fields.needsVpnProfileProvisioning());
}

TEST(AccountProfileTest, TunnelRoutingHints) {
  EXPECT_TRUE(OwnerTunnelAuthRouting::usesSanctumSession(std::nullopt));
  // The method name is matched with its letter case: the upper-case spelling is not recognised and
  // stays with the session route, as a missing block does.
  auto caps = VpnProfileInfo::fromJson(json::parse(R"({"tunnel_auth":{"primary_method":"VPN_CREDENTIALS"}})"));
  EXPECT_TRUE(OwnerTunnelAuthRouting::usesSanctumSession(caps));
  auto creds = VpnProfileInfo::fromJson(json::parse(R"({"tunnel_auth":{"primary_method":"vpn_credentials"}})"));
  EXPECT_FALSE(OwnerTunnelAuthRouting::usesSanctumSession(creds));

  // In these rows vpn_credentials with the login UI allows a change without an exposed password,
  // while under sanctum_session the login UI alone does not.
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
    // The two answers must be opposites in every row, so exactly one of change and reset is
    // offered.
    EXPECT_EQ(ctx.prefersResetOverChange(), !c.canChange);
  }
}

TEST(AccountAuthResponseParserTest, FailureFields) {
  // A numeric error_code is passed over rather than converted, and the text in "error" is taken
  // next. Without that second source there is no code at all.
  EXPECT_EQ(AccountAuthResponseParser::extractErrorCode(R"({"error_code":5,"error":"text"})"), "text");
  EXPECT_FALSE(AccountAuthResponseParser::extractErrorCode(R"({"error_code":5})"));
  // "error" feeds the code but not the message, so this body gets the same fixed text as one that
  // is not JSON.
  EXPECT_EQ(AccountAuthResponseParser::extractMessage(R"({"error":"x"})"), "Request failed");
  EXPECT_EQ(AccountAuthResponseParser::extractMessage("<html>"), "Request failed");
  auto errors = AccountAuthResponseParser::extractValidationErrors(R"({"errors":{"email":["bad",1]}})");
  ASSERT_TRUE(errors);
  // Entries inside a field's list are turned into text, so the number 1 becomes "1". A bare string
  // in place of the list is not accepted.
  EXPECT_EQ(errors->at(0).second, (std::vector<std::string>{"bad", "1"}));
  EXPECT_FALSE(AccountAuthResponseParser::extractValidationErrors(R"({"errors":{"email":"bad"}})"));
  // The empty list at the root does not end the search; the one under "data" is used, and its
  // empty string is dropped.
  EXPECT_EQ(AccountAuthResponseParser::extractUsernameSuggestions(R"({"suggestions":[],"data":{"suggestions":["a",""]}})"),
            std::vector<std::string>{"a"});
}

TEST(VpnPasswordResponseParserTest, FailureCodesAndFlags) {
  // With no code in the body, the HTTP status supplies one: 403 gives sanctum_required and 500
  // gives server_error.
  auto forbidden = VpnPasswordResponseParser::parseFailure("{}", 403);
  EXPECT_EQ(forbidden.errorCode, "sanctum_required");
  EXPECT_EQ(forbidden.message, "Request failed");
  auto html = VpnPasswordResponseParser::parseFailure("<html>oops</html>", 500);
  EXPECT_EQ(html.errorCode, "server_error");
  EXPECT_EQ(html.message, "Server error");
  EXPECT_EQ(html.httpStatus, 500);
  EXPECT_TRUE(VpnPasswordResponseParser::ownerSessionRevoked(R"({"data":{"owner_session_revoked":true}})"));
  // The two flags treat an empty "data" object differently. Here it hides the root flag, while
  // credentialsRevealAvailable falls back to the root and lets "data" win only when the member is
  // there.
  EXPECT_FALSE(VpnPasswordResponseParser::ownerSessionRevoked(R"({"data":{},"owner_session_revoked":true})"));
  EXPECT_FALSE(VpnPasswordResponseParser::credentialsRevealAvailable(
      R"({"data":{"credentials_reveal_available":false},"credentials_reveal_available":true})"));
  EXPECT_TRUE(VpnPasswordResponseParser::credentialsRevealAvailable(R"({"data":{},"credentials_reveal_available":true})"));
}

TEST(PartnerCatalogTest, Rows) {
  // Either sign is enough: a partner prefix on the key in any letter case, even with "public"
  // beside it, or user_pass as the last argument once trimmed and lower-cased.
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("PARTNER|de-1", "public", "cert"));
  EXPECT_FALSE(PartnerCatalog::isPartnerRow("de-1", "public", "cert"));
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("de-1", std::nullopt, "  USER_PASS "));
  EXPECT_EQ(PartnerCatalog::inferSourceFromStableKey("nelvo|x"), "partner");
  EXPECT_FALSE(PartnerCatalog::inferSourceFromStableKey("x|nelvo"));
}

TEST(SignupRouterTest, Destinations) {
  RegisterResult connectable;
  // vpn is optional, so it needs a value before canConnect can be set through it.
  connectable.vpn = VpnProfileInfo{};
  connectable.vpn->canConnect = true;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(connectable)), SignupDestination::main);
  RegisterResult none;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none)), SignupDestination::provisioning);
  // The same empty result that leads to provisioning goes to main when the second argument is
  // true.
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none), true), SignupDestination::main);
}

TEST(SocialAuthTest, SmallRules) {
  EXPECT_TRUE(SocialAuthPathPolicy::isPasswordCollisionConflict("  ACCOUNT_EXISTS_USE_PASSWORD "));
  EXPECT_FALSE(SocialAuthPathPolicy::isPasswordCollisionConflict(std::nullopt));
  EXPECT_EQ(SocialAuthPathPolicy::plan("a@b.test").initialPath, SocialAuthInitialPath::bareLogin);
  // The number is read after the inner "ApiException:"; without a number there is no status.
  EXPECT_EQ(GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus("PlatformException: ApiException: 10"), 10);
  EXPECT_FALSE(GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus("ApiException"));
  EXPECT_EQ(SocialAuthProviderX::entrySourceSuffix(SocialAuthProvider::google, SocialAuthEntryContext::signUp),
            "signup_google");
  EXPECT_EQ(SocialAuthRegistry::supportedSources().size(), 1u);
  EXPECT_EQ(GoogleDesktopOAuthException("callback_error", "boom").what(),
            std::string("GoogleDesktopOAuthException(callback_error: boom)"));
  // PKCE: RFC 7636 appendix B.
  EXPECT_EQ(GoogleDesktopOAuthFlow::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Both sizes fit unpadded base64url: 32 bytes take 43 characters and 64 bytes take 86. PKCE
  // accepts verifiers of 43 to 128 characters.
  EXPECT_EQ(GoogleDesktopOAuthFlow::newState().size(), 43u);
  EXPECT_EQ(GoogleDesktopOAuthFlow::newCodeVerifier().size(), 86u);
}

}  // namespace

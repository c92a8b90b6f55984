/*
 * Checks small, separate rules of social sign-in: how a conflict code is recognised, how a status
 * is read out of an error text, how source names are built, and the values used for the desktop
 * OAuth exchange.
 */
#include <gtest/gtest.h>

#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/social_auth_orchestrator.h"
#include "core/services/social_auth/social_auth_token_source.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(SocialAuthTest, SmallRules) {
  // The code is matched after trimming and without regard to case; a missing code is no conflict.
  EXPECT_TRUE(SocialAuthPathPolicy::isPasswordCollisionConflict("  ACCOUNT_EXISTS_USE_PASSWORD "));
  EXPECT_FALSE(SocialAuthPathPolicy::isPasswordCollisionConflict(std::nullopt));
  EXPECT_EQ(SocialAuthPathPolicy::plan("a@b.test").initialPath, SocialAuthInitialPath::bareLogin);
  EXPECT_EQ(GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus("PlatformException: ApiException: 10"), 10);
  // Without a number after the name there is no status, rather than a zero.
  EXPECT_FALSE(GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus("ApiException"));
  EXPECT_EQ(SocialAuthProviderX::entrySourceSuffix(SocialAuthProvider::google, SocialAuthEntryContext::signUp),
            "signup_google");
  EXPECT_EQ(SocialAuthRegistry::supportedSources(std::make_shared<GoogleSocialAuthTokenSource>()).size(), 1u);
  EXPECT_EQ(GoogleDesktopOAuthException("callback_error", "boom").what(),
            std::string("GoogleDesktopOAuthException(callback_error: boom)"));
  // PKCE: RFC 7636 appendix B.
  EXPECT_EQ(GoogleDesktopOAuthFlow::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(GoogleDesktopOAuthFlow::newState().size(), 43u);
  // RFC 7636 allows 43 to 128 characters for a verifier, so 86 is within range.
  EXPECT_EQ(GoogleDesktopOAuthFlow::newCodeVerifier().size(), 86u);
}

}  // namespace

}  // namespace nelvo

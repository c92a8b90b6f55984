/*
 * Presents the Google desktop flow as a token source and lists the sources a sign-in screen may
 * offer. The registry leaves Google out when there is no client id, the same condition under which
 * the flow itself would refuse.
 */
#include "core/services/social_auth/social_auth_token_source.h"

#include <regex>

#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/google_oauth_config.h"

namespace nelvo {

std::string SocialAuthProviderX::name(SocialAuthProvider) { return "google"; }

// signUp with Google gives "signup_google".
std::string SocialAuthProviderX::entrySourceSuffix(SocialAuthProvider provider, SocialAuthEntryContext context) {
  return std::string(context == SocialAuthEntryContext::signIn ? "login" : "signup") + "_" + name(provider);
}

platform::Task<std::optional<std::string>> GoogleSocialAuthTokenSource::obtainIdToken() {
  // The result is a token or an exception: this source does not return none, so a closed browser
  // tab ends as callback_timeout.
  std::string token = co_await GoogleDesktopOAuthFlow::obtainIdToken();
  co_return token;
}

platform::Task<void> GoogleSocialAuthTokenSource::signOut() { co_return; }

std::optional<int> GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus(
    const std::optional<std::string>& message) {
  if (!message || message->empty()) return std::nullopt;
  // Short plugin messages only; not a per-line path.
  static const std::regex pattern(R"(ApiException:\s*(\d+))");
  std::smatch m;
  if (!std::regex_search(*message, m, pattern)) return std::nullopt;
  // The pattern admits digits of any length: "ApiException: 10" gives 10, but 99999999999 does not
  // fit an int, stoi throws and the result is none.
  try {
    return std::stoi(m[1].str());
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::shared_ptr<SocialAuthTokenSource>> SocialAuthRegistry::supportedSources(
    std::shared_ptr<GoogleSocialAuthTokenSource> google) {
  return {std::move(google)};
}

std::vector<std::shared_ptr<SocialAuthTokenSource>> SocialAuthRegistry::signInSources(
    std::shared_ptr<GoogleSocialAuthTokenSource> google) {
  if (GoogleOAuthConfig::clientId().empty()) return {};
  return supportedSources(std::move(google));
}

}  // namespace nelvo

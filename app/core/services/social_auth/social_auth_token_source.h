#pragma once
// Social sign-in providers as the sign-in screens and sign-out see them.
// Google is the only provider.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

enum class SocialAuthProvider { google };
enum class SocialAuthEntryContext { signIn, signUp };

class SocialAuthProviderX {
 public:
  static std::string name(SocialAuthProvider provider);
  // "login_google" / "signup_google".
  static std::string entrySourceSuffix(SocialAuthProvider provider, SocialAuthEntryContext context);
};

class SocialAuthTokenSource {
 public:
  virtual ~SocialAuthTokenSource() = default;
  // The provider's id token; none means the user cancelled.
  virtual platform::Task<std::optional<std::string>> obtainIdToken() = 0;
  virtual platform::Task<void> signOut() = 0;
};

class GoogleSocialAuthTokenSource : public SocialAuthTokenSource {
 public:
  // Runs the desktop flow; its exceptions reach the caller unchanged.
  platform::Task<std::optional<std::string>> obtainIdToken() override;
  // No provider-side session exists on the desktop.
  platform::Task<void> signOut() override;
  // The number after "ApiException:" in a plugin error's message.
  static std::optional<int> extractGoogleApiExceptionStatus(const std::optional<std::string>& message);
};

class SocialAuthRegistry {
 public:
  // The providers this system supports: Google, through `google`.
  static std::vector<std::shared_ptr<SocialAuthTokenSource>> supportedSources(
      std::shared_ptr<GoogleSocialAuthTokenSource> google);
  // The sources a sign-in can start with: Google only when the build has a
  // Google client id (without one every attempt would fail).
  static std::vector<std::shared_ptr<SocialAuthTokenSource>> signInSources(
      std::shared_ptr<GoogleSocialAuthTokenSource> google);
};

}  // namespace nelvo

#pragma once
// The full sign-out: tunnel scope, account scope, the credential store (all
// but the device identifier), the user mode; then, in the background, the
// social providers and the configuration cache. A credential-store failure
// does not stop it: every step runs, the user ends signed out, and the
// failure reaches the caller at the end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/social_auth/social_auth_token_source.h"
#include "platform/async/task.h"

namespace nelvo {

enum class PostLogoutDestination { unifiedLoginScreen };

class AccountAuthService;
class AuthService;
class SecureCredentialStore;

class AuthLogoutService {
 public:
  // The configuration cache's logout step.
  using ConfigCacheLogout = std::function<platform::Task<void>()>;
  struct Dependencies {
    ConfigCacheLogout configCacheLogout;
    // Ends the session lease and waits, at most 2 s, for its end message.
    std::function<platform::Task<void>(std::string)> endSessionLease;
    // The sign-in providers whose sessions end with the sign-out.
    std::function<std::vector<std::shared_ptr<SocialAuthTokenSource>>()> providers;
  };
  // `dependencies` is the composition root's, read at each sign-out (the
  // cache step joins once the caches have started).
  AuthLogoutService(AuthService& tunnel, AccountAuthService& account, SecureCredentialStore& store,
                    UserModeStore& modes, const Dependencies& dependencies)
      : tunnel_(tunnel), account_(account), store_(store), modes_(modes), dependencies_(dependencies) {}

  platform::Task<void> performFullLogout();
  static PostLogoutDestination postLogoutDestination() { return PostLogoutDestination::unifiedLoginScreen; }

 private:
  AuthService& tunnel_;
  AccountAuthService& account_;
  SecureCredentialStore& store_;
  UserModeStore& modes_;
  const Dependencies& dependencies_;
};

}  // namespace nelvo

#pragma once
// How a Google id token becomes an account session: the path policy, the
// backend (the account service) and the orchestrator the sign-in screens use.
#include <memory>
#include <optional>
#include <string>

#include "core/services/account/account_auth_result.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAuthService;

enum class SocialAuthInitialPath { bareLogin };

struct SocialAuthPathPlan {
  SocialAuthInitialPath initialPath = SocialAuthInitialPath::bareLogin;
};

class SocialAuthPathPolicy {
 public:
  // Always the bare login here; the e-mail does not change it.
  static SocialAuthPathPlan plan(const std::optional<std::string>& email);
  // "account_exists_use_password" (trimmed, any case).
  static bool isPasswordCollisionConflict(const std::optional<std::string>& errorCode);
};

class AccountAuthSocialBackend {
 public:
  explicit AccountAuthSocialBackend(std::shared_ptr<AccountAuthService> service) : service_(std::move(service)) {}
  AccountAuthService& service() const { return *service_; }

 private:
  std::shared_ptr<AccountAuthService> service_;
};

struct SocialAuthOrchestrationResult {
  AccountAuthResult result;
  bool success() const { return result.success; }
};

class SocialAuthOrchestrator {
 public:
  explicit SocialAuthOrchestrator(AccountAuthSocialBackend backend) : backend_(std::move(backend)) {}
  platform::Task<SocialAuthOrchestrationResult> authenticate(std::string idToken, SocialAuthPathPlan plan,
                                                             std::optional<std::string> vpnUsername = std::nullopt);

 private:
  AccountAuthSocialBackend backend_;
};

}  // namespace nelvo

#pragma once
// After a sign-up: straight to the main screen when the VPN profile can
// connect, else after waiting (at most 60 s) for it to be provisioned. Also
// the partner catalogue and the "auth" log shortcut.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/account_profile.h"
#include "core/services/account/account_auth_result.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAuthService;

enum class SignupDestination { main, provisioning };

class ProvisioningCoordinator {
 public:
  // The server list cache's refreshAfterAuthChange.
  using ServerListRefresh = std::function<platform::Task<void>()>;
  static constexpr int kMaxWaitSeconds = 60;
  static constexpr int kPollSeconds = 2;

  ProvisioningCoordinator(std::shared_ptr<AccountAuthService> account, ServerListRefresh refresh);
  platform::Task<std::optional<AccountMeResponse>> waitUntilConnectable(SignupProvisioningFields fields);
  static bool isProfileConnectable(const std::optional<AccountMeResponse>& profile);
  platform::Task<void> refreshServerListAfterSignup();

 private:
  std::shared_ptr<AccountAuthService> account_;
  ServerListRefresh refresh_;
};

class SignupRouter {
 public:
  // Shows the main screen in place of every route (wired by the shell).
  using ShowMainScreen = std::function<void()>;
  struct Dependencies {
    ProvisioningCoordinator::ServerListRefresh serverListRefresh;
    // The account service whose new account is waited for.
    std::function<std::shared_ptr<AccountAuthService>()> account;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  static SignupProvisioningFields fieldsFromRegister(const RegisterResult& result);
  static SignupProvisioningFields fieldsFromSocial(const AccountAuthResult& result);
  static SignupDestination resolve(const SignupProvisioningFields& fields, bool provisioningComplete = false);

  // `mounted` expires when the screen that started the sign-up is gone.
  static platform::Task<void> navigateAfterEmailSignup(std::weak_ptr<const void> mounted, bool flag,
                                                       RegisterResult result, ShowMainScreen showMain);
  static platform::Task<void> navigateAfterSocialSignup(std::weak_ptr<const void> mounted, std::string source,
                                                        std::string value, AccountAuthResult result,
                                                        ShowMainScreen showMain);

 private:
  static platform::Task<void> route(std::weak_ptr<const void> mounted, SignupProvisioningFields fields,
                                    ShowMainScreen showMain);
};

class PartnerCatalog {
 public:
  static bool isPartnerAlias(const std::optional<std::string>& alias);
  static bool isPartnerSource(const std::optional<std::string>& source);
  // The same tests of a text read in place (no text is no partner).
  static bool isPartnerAlias(std::string_view alias);
  static bool isPartnerSource(std::string_view source);
  static bool isPartnerRow(const std::optional<std::string>& alias, const std::optional<std::string>& source,
                           const std::optional<std::string>& authMode);
  static std::optional<std::string> inferSourceFromStableKey(const std::optional<std::string>& key);
};

class AuthLog {
 public:
  static void info(const std::string& message);
  static void warn(const std::string& message);
};

}  // namespace nelvo

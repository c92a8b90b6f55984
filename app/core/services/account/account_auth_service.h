#pragma once
// The process-wide account service: holds the account bearer token (stored as
// "sanctum_token") and the signed-in user, records every new account session
// (memory, credential store, auth state store, event bus), performs the
// account REST calls and carries the owner session.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/api_error.h"
#include "core/http/sanctum_api_client.h"
#include "core/models/account_profile.h"
#include "core/services/account/account_auth_result.h"
#include "core/services/account/owner_billing_session.h"
#include "core/services/account/owner_session_account.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AuthEventPublisher;
class AuthService;
class SecureCredentialStore;
class UserModeStore;

// The account's own answer ("/auth/me"), or why there is none.
struct AccountMeResult {
  std::optional<AccountMeResponse> me;
  // Set exactly when there is no answer: "not_authenticated" when no account
  // is signed in, the status for a refusal, the kind network or timeout
  // without an answer, malformed for an answer that cannot be read.
  std::optional<ApiError> error;
};

// What a sign-in answer adds to the account session it records.
struct AccountSessionExtras {
  // Its user name becomes the sign-in hint.
  std::optional<VpnProfileInfo> vpn;
  // The new session starts without a stored VPN password.
  bool dropVpnPassword = false;
  std::optional<AccountCapabilities> capabilities;
};

class AccountAuthService : public OwnerSessionAccount,
                           public AccountTokenSource,
                           public std::enable_shared_from_this<AccountAuthService> {
 public:
  // Sent as "device_name" with sign-in, registration and the Google exchange.
  static constexpr const char* kDeviceName = "nelvo-mobile";

  // Drops every cached server configuration; started without waiting when
  // a new account replaces old VPN state.
  using ConfigCacheClearer = std::function<platform::Task<void>()>;
  struct Dependencies {
    ConfigCacheClearer configCacheClearer;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // AccountTokenSource / OwnerSessionAccount
  platform::Task<void> initialize() override;
  std::optional<std::string> currentToken() const override;
  bool isAuthenticated() const override;
  bool hasValidOwnerSession() const override;
  bool isUsingOwnerSessionBearer() const override;
  std::optional<std::string> billingBearerToken() const override;
  platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders headers) override;
  platform::Task<bool> refreshOwnerSessionViaVpnAuth() override;

  // An account token, or a valid owner session.
  bool hasBillingAuth() const;
  const std::optional<AccountUser>& user() const { return user_; }
  bool manageVpnProfiles() const { return manageVpnProfiles_; }
  OwnerBillingSession& ownerSession() { return *owner_; }
  platform::Task<void> clearOwnerSession();

  platform::Task<AccountAuthResult> loginDashboard(std::string email, std::string password);
  platform::Task<RegisterResult> registerAccount(std::string email, std::string name, std::string password,
                                                 std::string passwordConfirmation, std::string vpnUsername);
  platform::Task<VpnUsernameCheckResult> checkVpnUsername(std::string vpnUsername);
  platform::Task<AccountAuthResult> forgotPassword(std::string email);
  platform::Task<AccountAuthResult> resendVerification();
  platform::Task<std::optional<AccountMeResponse>> fetchMe();
  platform::Task<AccountMeResult> fetchMeResult();
  platform::Task<void> applyAccountCapabilities(AccountCapabilities capabilities);
  // Trades a Google id token for an account session.
  platform::Task<AccountAuthResult> signInWithSocial(std::string idToken,
                                                     std::optional<std::string> vpnUsername = std::nullopt);
  // The account scope of sign-out.
  platform::Task<void> logout();

  using SessionExtras = AccountSessionExtras;
  // Records a new account session: the store first, in one sealed write
  // (token, id, e-mail, VPN hint, capability, and the old VPN state and
  // another account's owner session gone), then memory, user mode, auth
  // state and UserAuthenticatedEvent. Nothing changes when the store fails.
  platform::Task<void> _persistSession(std::string token, AccountUser user, std::string source = "account_auth",
                                       SessionExtras extras = {});

  // `tunnel` is the tunnel session a new account replaces.
  AccountAuthService(SecureCredentialStore& store, AuthEventPublisher& events, AuthService& tunnel,
                     UserModeStore& modes);

 private:
  platform::Task<AccountAuthResult> runLogin(std::string email, std::string password);
  platform::Task<AccountAuthResult> runSocial(std::string idToken, std::optional<std::string> vpnUsername);
  static platform::Task<void> remoteLogout(std::string token);

  SecureCredentialStore& store_;
  AuthEventPublisher& events_;
  AuthService& tunnel_;
  UserModeStore& modes_;
  std::optional<std::string> token_;
  std::optional<AccountUser> user_;
  bool manageVpnProfiles_ = false;
  std::shared_ptr<OwnerBillingSession> owner_;
  // Registration and the password e-mail use a client of their own.
};

}  // namespace nelvo

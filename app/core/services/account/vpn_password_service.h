#pragma once
// Changing and resetting the account's VPN password with the account token,
// keeping the stored VPN credentials in step and having the tunnel session
// minted again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error_handling/user_facing_errors.h"
#include "core/http/nelvo_api.h"
#include "core/models/account_profile.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AccountAuthService;
class AuthService;

struct PasswordOperationResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  std::optional<ValidationErrors> validationErrors;
  std::optional<int> httpStatus;
  // The service accepted the change but keeping this device in step (storing
  // the new password, re-minting the tunnel) failed.
  bool localResyncFailed = false;
  // Of that: this device could not store the new password (the tunnel
  // session minted with the old one is dropped all the same).
  bool newPasswordNotStored = false;
  // Why it failed; message, errorCode and validationErrors are filled from it.
  std::optional<ApiError> error;
};

// What the VPN-password screen may offer.
struct VpnPasswordManagementContext {
  TunnelAuthInfo tunnelAuth;
  // The account's primary VPN profile id, when known.
  std::optional<std::int64_t> primaryProfileId;
  bool canChangeWithCurrentPassword() const;
  bool prefersResetOverChange() const { return !canChangeWithCurrentPassword(); }
};

class VpnPasswordResponseParser {
 public:
  static PasswordOperationResult parseFailure(const std::string& body, int status);
  static bool ownerSessionRevoked(const std::string& body);
  static bool credentialsRevealAvailable(const std::string& body);
};

class VpnPasswordService {
 public:
  // Drops cached configurations and the tunnel session after a credential
  // change; re-mints with the stored credentials when asked and disconnected.
  using TunnelInvalidator =
      std::function<platform::Task<void>(std::optional<std::int64_t> profileId, bool remintIfDisconnected)>;
  struct Dependencies {
    std::shared_ptr<AccountAuthService> account;
    // The tunnel session, and the credential store that keeps its password.
    AuthService* tunnel = nullptr;
    // Without one, the tunnel session is dropped.
    TunnelInvalidator tunnelInvalidator;
  };

  explicit VpnPasswordService(Dependencies dependencies);

  platform::Task<PasswordOperationResult> changePassword(std::string currentPassword, std::string newPassword,
                                                         std::string confirmation,
                                                         std::optional<std::int64_t> profileId);
  platform::Task<PasswordOperationResult> resetPrimaryPassword();

 private:
  platform::Task<std::optional<ApiResponse>> _postSanctum(std::string path, std::string body);

  platform::Task<void> invalidateTunnel(std::optional<std::int64_t> profileId, bool remint);
  platform::Task<void> storeNewPassword(std::string password);
  // Clears the owner session when the answer says the service revoked it,
  // then drops the local tunnel state; false when either step failed.
  platform::Task<bool> followUpOnDevice(std::string answer, std::optional<std::int64_t> profileId, bool remint);

  std::shared_ptr<AccountAuthService> account_;
  AuthService& tunnel_;
  TunnelInvalidator tunnelInvalidator_;
};

}  // namespace nelvo

#pragma once
// Change and forgot-password requests for a VPN username and password,
// without an account (no bearer). Every outcome is a result record.
#include <memory>
#include <string>

#include "core/services/account/vpn_password_service.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class VpnCredentialsApiService {
 public:
  // None: the process-wide HTTP client.
  explicit VpnCredentialsApiService(std::shared_ptr<platform::HttpClient> http = nullptr);

  platform::Task<PasswordOperationResult> forgotPassword(std::string username);
  platform::Task<PasswordOperationResult> changePassword(std::string username, std::string currentPassword,
                                                         std::string newPassword, std::string confirmation);

  static PasswordOperationResult parse(int status, const std::string& body);

 private:
  platform::Task<PasswordOperationResult> post(std::string path, std::string body);
  std::shared_ptr<platform::HttpClient> http_;
};

// Holder of the VPN-credential reset links. The e-mail link listener builds
// it at start-up with the account's link services; no link of this system
// is meant for it, so it handles none.
class VpnCredentialsResetLinkService {
 public:
  VpnCredentialsResetLinkService() = default;
};

}  // namespace nelvo

#pragma once
// How a profile expects to authenticate, and whether the engine should leave
// the credentials to the profile itself.
#include <optional>
#include <string>
#include <utility>

namespace nelvo {

class VpnConnectCredentialResolver {
 public:
  // The (user name, password) the engine gets for a connect: the trimmed
  // user name and the password for a partner row (by alias, source or the
  // mode "user_pass") when both are given; two empty texts otherwise.
  static std::pair<std::string, std::string> resolve(const std::optional<std::string>& authMode,
                                                     const std::optional<std::string>& password,
                                                     const std::optional<std::string>& username,
                                                     const std::optional<std::string>& alias,
                                                     const std::optional<std::string>& source);
  // "inline_auth_user_pass", "auth_user_pass_requires_client_password",
  // "cert_or_key_auth" or "unknown". Never fails.
  static std::string describeConfigAuthMode(const std::string& config);
  // True when the profile names auth-user-pass (inline or to be given).
  static bool requiresClientUserPass(const std::string& config) {
    const std::string mode = describeConfigAuthMode(config);
    return mode == "auth_user_pass_requires_client_password" || mode == "inline_auth_user_pass";
  }
  // True when the profile carries its own credentials and no password is given.
  static bool shouldDeferToInlineAuth(const std::string& config, const std::string& password);
};

}  // namespace nelvo

#pragma once
// The one observable answer to: is an account signed in, is a tunnel session
// active, has the stored state been loaded. Only AuthEventPublisher writes it
// (and AuthBootstrap marks it loaded).
#include <cstdint>
#include <optional>
#include <string>

#include "core/utils/safe_notify_change_notifier.h"

namespace nelvo {

class AuthStateStore : public SafeNotifyChangeNotifier {
 public:

  bool accountSignedIn() const { return accountSignedIn_; }
  bool tunnelActive() const { return tunnelActive_; }
  bool hydrated() const { return hydrated_; }
  bool manageVpnProfiles() const { return manageVpnProfiles_; }
  const std::optional<std::int64_t>& userId() const { return userId_; }
  const std::optional<std::string>& email() const { return email_; }
  const std::optional<std::string>& tunnelUserId() const { return tunnelUserId_; }
  const std::optional<std::int64_t>& tunnelAccountId() const { return tunnelAccountId_; }
  const std::optional<std::string>& tunnelUsername() const { return tunnelUsername_; }

  // none = leave unchanged.
  void commitAccount(bool signedIn, std::optional<std::int64_t> userId = std::nullopt,
                     std::optional<std::string> email = std::nullopt,
                     std::optional<bool> manageVpnProfiles = std::nullopt);
  void commitTunnel(bool active, std::optional<std::string> userId = std::nullopt,
                    std::optional<std::int64_t> accountId = std::nullopt,
                    std::optional<std::string> username = std::nullopt);
  void markHydrated();

 private:
  bool accountSignedIn_ = false;
  bool tunnelActive_ = false;
  bool hydrated_ = false;
  bool manageVpnProfiles_ = false;
  std::optional<std::int64_t> userId_;
  std::optional<std::string> email_;
  std::optional<std::string> tunnelUserId_;
  std::optional<std::int64_t> tunnelAccountId_;
  std::optional<std::string> tunnelUsername_;
};

}  // namespace nelvo

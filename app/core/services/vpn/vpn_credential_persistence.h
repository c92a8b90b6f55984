#pragma once
// The rules by which VPN usernames and passwords found in account and tunnel
// answers reach the credential store. Keeps no state.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/models/account_profile.h"
#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore;

// Usernames and passwords reach `store`.
class VpnCredentialPersistence {
 public:
  // Stores the active profile's username as the sign-in hint. A stored
  // username that differs clears the stored VPN username and password first,
  // so a password never outlives the username it belongs to.
  static platform::Task<void> syncProfileHint(SecureCredentialStore& store, std::optional<VpnProfileInfo> vpn,
                                              std::string email);
  // (password, username) from a tunnel-session object: the primary profile's,
  // a top-level password overriding, then the user's and the top level's to
  // fill what is still missing. None unless both are found.
  static std::optional<std::pair<std::string, std::string>> extractTunnelSessionCredentials(
      const nlohmann::json& session);
  static platform::Task<void> persistFromTunnelSessionIfPresent(SecureCredentialStore& store, nlohmann::json session,
                                                                std::string email);
};

}  // namespace nelvo

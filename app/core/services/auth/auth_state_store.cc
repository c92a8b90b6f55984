/*
 * Merges partial updates for the account half and the tunnel half of the state and notifies
 * listeners at most once per call. An argument left out keeps the stored value. A call with the
 * flag false wipes that half's identity fields, even those passed in the same call.
 */
#include "core/services/auth/auth_state_store.h"

#include <memory>

namespace nelvo {
void AuthStateStore::commitAccount(bool signedIn, std::optional<std::int64_t> userId, std::optional<std::string> email,
                                   std::optional<bool> manageVpnProfiles) {
  bool changed = signedIn != accountSignedIn_;
  accountSignedIn_ = signedIn;
  if (userId && userId != userId_) {
    userId_ = userId;
    changed = true;
  }
  if (email && email != email_) {
    email_ = email;
    changed = true;
  }
  if (manageVpnProfiles && *manageVpnProfiles != manageVpnProfiles_) {
    manageVpnProfiles_ = *manageVpnProfiles;
    changed = true;
  }
  if (!signedIn && (userId_ || email_ || manageVpnProfiles_)) {
    userId_.reset();
    email_.reset();
    manageVpnProfiles_ = false;
    notifyListeners();
    return;
  }
  if (changed) notifyListeners();
}

void AuthStateStore::commitTunnel(bool active, std::optional<std::string> userId, std::optional<std::int64_t> accountId,
                                  std::optional<std::string> username) {
  bool changed = active != tunnelActive_;
  tunnelActive_ = active;
  if (userId && userId != tunnelUserId_) {
    tunnelUserId_ = userId;
    changed = true;
  }
  if (accountId && accountId != tunnelAccountId_) {
    tunnelAccountId_ = accountId;
    changed = true;
  }
  if (username && username != tunnelUsername_) {
    tunnelUsername_ = username;
    changed = true;
  }
  // A username that is present but empty does not count as something to clear. With no other
  // identity held it stays, so repeated commits of an inactive tunnel with an empty username do
  // not notify again each time.
  if (!active && (tunnelUserId_ || tunnelAccountId_ || (tunnelUsername_ && !tunnelUsername_->empty()))) {
    tunnelUserId_.reset();
    tunnelAccountId_.reset();
    tunnelUsername_.reset();
    notifyListeners();
    return;
  }
  if (changed) notifyListeners();
}

void AuthStateStore::markHydrated() {
  if (hydrated_) return;
  hydrated_ = true;
  notifyListeners();
}

}  // namespace nelvo

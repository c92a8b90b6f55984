#pragma once
// The only place where secrets and account identifiers are kept: typed
// operations over the encrypted credential file. Every operation is one
// load-change-save cycle: values that belong together (the VPN credential set,
// the owner session, the clearing operations) change in one sealed write, so
// an interrupted write leaves the old set or the new one, never a mix.
// Failures reach the caller as CredentialStoreError (see the backend).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/models/wall_time.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore {
 public:

  explicit SecureCredentialStore(std::shared_ptr<LinuxFileCredentialBackend> backend);
  LinuxFileCredentialBackend& backend() { return *backend_; }
  // Points the store at another file; nothing of the previous one is
  // carried over. Services keep the same store object.
  void useBackend(std::shared_ptr<LinuxFileCredentialBackend> backend) { backend_ = std::move(backend); }
  // Lets a locked keyring be asked to unlock, once, while the result is held
  // (see CredentialUnlockAttempt): for the user's own actions only, never
  // before the window shows.
  CredentialUnlockAttempt openUnlockAttempt() { return backend_->openUnlockAttempt(); }

  platform::Task<std::optional<std::string>> getSanctumToken();
  platform::Task<void> saveSanctumToken(std::string token);
  platform::Task<void> clearSanctumToken();

  platform::Task<std::optional<std::string>> getUserEmail();
  platform::Task<void> saveUserEmail(std::string email);

  platform::Task<std::optional<std::string>> getVpnUsername();
  platform::Task<std::optional<std::string>> getVpnPassword();
  platform::Task<void> saveVpnPassword(std::string password);
  platform::Task<void> clearVpnPassword();
  platform::Task<void> saveVpnCredentials(std::string email, std::string password, std::string username);
  platform::Task<void> saveVpnUsernameHint(std::string username, std::optional<std::string> email = std::nullopt);
  platform::Task<void> clearVpnCredentials();

  platform::Task<std::optional<std::int64_t>> getAccountUserId();
  platform::Task<void> saveAccountUserId(std::int64_t id);
  platform::Task<void> clearAccountUserId();

  platform::Task<bool> getManageVpnProfiles();
  platform::Task<void> saveManageVpnProfiles(bool flag);
  platform::Task<void> clearManageVpnProfiles();

  platform::Task<void> saveOwnerSession(std::string token, WallTime expiresAt,
                                        std::optional<std::int64_t> profileId = std::nullopt,
                                        std::optional<std::int64_t> accountId = std::nullopt);
  platform::Task<void> saveOwnerSessionExpiresAt(WallTime time);
  platform::Task<std::optional<std::string>> getOwnerSessionToken();
  platform::Task<std::optional<WallTime>> getOwnerSessionExpiresAt();
  platform::Task<std::optional<bool>> getIsPrimaryVpnProfile();
  platform::Task<void> clearOwnerSession();

  platform::Task<std::optional<std::string>> getTunnelSessionJson();
  platform::Task<void> saveTunnelSessionJson(std::string json);
  // The tunnel session record with the user name and password it was made
  // with, in one sealed write (the two are left alone when either is empty).
  platform::Task<void> saveTunnelSession(std::string json, std::string username, std::string password);
  // A tunnel session obtained for the signed-in account by the session
  // exchange, in one sealed write with what the exchange learns: the
  // account id (when above 0), the VPN user name as the hint (when not
  // empty) and no VPN password (the exchange carries none).
  platform::Task<void> saveExchangedTunnelSession(std::string json, std::optional<std::int64_t> accountUserId,
                                                  std::string username);
  struct TunnelSessionValues {
    std::optional<std::string> json;
    std::optional<std::string> username;
    std::optional<std::string> password;
  };
  // The record and the VPN user name and password, read in one go.
  platform::Task<TunnelSessionValues> getTunnelSession();
  platform::Task<void> clearTunnelSession();

  // A sign-in as it reaches the store.
  struct SignIn {
    std::string token;
    std::string email;
    // The account's user id; 0 or less stores no id and replaces nothing.
    std::int64_t userId = 0;
    // A tunnel session is held now: the VPN state stored before goes even
    // when the same account signs in again.
    bool tunnelHeld = false;
    // The account's VPN user name from the answer, kept as the sign-in
    // hint; a stored user name that differs goes with its password.
    std::optional<std::string> vpnUsername;
    // The sign-in starts without a VPN password (registration, Google).
    bool dropVpnPassword = false;
    // The capability from the answer; none keeps the stored one for the
    // same account.
    std::optional<bool> manageVpnProfiles;
  };
  // What a sign-in replaced of the one before.
  struct SignInReplaced {
    // The VPN user name and password and the tunnel session went.
    bool vpnState = false;
    // Another account (or one whose id was not known) was signed in: its
    // owner session and capability went as well.
    bool account = false;
  };
  // Writes a whole sign-in in one sealed write: the token, the account id
  // and e-mail, the VPN user name hint and the capability, and the removal
  // of what belonged to the account before (VPN user name and password,
  // tunnel session, owner session). A crash at any moment leaves the
  // previous sign-in whole or this one whole.
  platform::Task<SignInReplaced> saveSignIn(SignIn signIn);
  // The changes saveSignIn makes over `stored`, and what they replace.
  static CredentialChanges signInChanges(const nlohmann::ordered_json& stored, const SignIn& signIn,
                                         SignInReplaced& replaced);
  // Ends the stored sign-in in one sealed write: the account token, the
  // owner session, the tunnel session, the VPN user name and password and
  // the capability go. The e-mail and the account id stay (the sign-in
  // screen offers the e-mail again; the account's own data is keyed by the
  // id), as does the device identifier.
  platform::Task<void> clearSignIn();

  platform::Task<std::optional<std::string>> readGeneric(std::string key);
  platform::Task<void> writeGeneric(std::string key, std::string value);

  // Removes every account and tunnel value; "stable_device_id" stays. Part
  // of signing out: data whose key is not available is kept aside and the
  // store starts empty (the key counts as gone for good).
  platform::Task<void> clearAll();

 private:
  std::shared_ptr<LinuxFileCredentialBackend> backend_;
};

}  // namespace nelvo

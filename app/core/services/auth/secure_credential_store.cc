/*
 * Maps typed credential operations onto string keys of one backend, which is the only state held
 * here. Single values go through read, write and remove. Values that must change together are
 * gathered in a CredentialChanges list, where a key paired with nullopt means removal, and handed
 * over in one apply call. A sign-in depends on what is already stored, so saveSignIn instead gives
 * update a function that works out the changes from the stored values. Numbers, flags and times
 * are kept as text and converted back on reading.
 */
#include "core/services/auth/secure_credential_store.h"

#include "platform/io/json_read.h"

namespace nelvo {
namespace {

// Shared by clearOwnerSession, signInChanges, clearSignIn and clearAll. A key that joins the owner
// session must be listed here, or it would survive all four.
CredentialChanges ownerSessionRemovals() {
  CredentialChanges changes;
  for (const char* key : {"owner_session_token", "owner_session_expires_at", "vpn_profile_id", "vpn_account_id",
                          "is_primary_vpn_profile"})
    changes.emplace_back(key, std::nullopt);
  return changes;
}

}  // namespace

SecureCredentialStore::SecureCredentialStore(std::shared_ptr<LinuxFileCredentialBackend> backend)
    : backend_(std::move(backend)) {}

platform::Task<std::optional<std::string>> SecureCredentialStore::getSanctumToken() {
  co_return co_await backend_->read("sanctum_token");
}
platform::Task<void> SecureCredentialStore::saveSanctumToken(std::string token) {
  co_await backend_->write("sanctum_token", std::move(token));
}
platform::Task<void> SecureCredentialStore::clearSanctumToken() { co_await backend_->remove("sanctum_token"); }

platform::Task<std::optional<std::string>> SecureCredentialStore::getUserEmail() {
  co_return co_await backend_->read("user_email");
}
platform::Task<void> SecureCredentialStore::saveUserEmail(std::string email) {
  co_await backend_->write("user_email", std::move(email));
}

platform::Task<std::optional<std::string>> SecureCredentialStore::getVpnUsername() {
  co_return co_await backend_->read("vpn_username");
}
platform::Task<std::optional<std::string>> SecureCredentialStore::getVpnPassword() {
  co_return co_await backend_->read("vpn_password");
}
platform::Task<void> SecureCredentialStore::saveVpnPassword(std::string password) {
  co_await backend_->write("vpn_password", std::move(password));
}
platform::Task<void> SecureCredentialStore::clearVpnPassword() { co_await backend_->remove("vpn_password"); }

platform::Task<void> SecureCredentialStore::saveVpnCredentials(std::string email, std::string password,
                                                               std::string username) {
  // One sealed write: a reader sees the old set or the new one, never a mix.
  CredentialChanges changes;
  // Only the name is trimmed. An empty one is still written, whereas saveVpnUsernameHint skips it.
  changes.emplace_back("vpn_username", ModelJson::trim(username));
  changes.emplace_back("vpn_password", std::move(password));
  changes.emplace_back("user_email", std::move(email));
  co_await backend_->apply(std::move(changes));
}

// Stores just the parts that have content, so an answer without a name or e-mail cannot blank the
// ones already known.
platform::Task<void> SecureCredentialStore::saveVpnUsernameHint(std::string username,
                                                                std::optional<std::string> email) {
  CredentialChanges changes;
  std::string trimmed = ModelJson::trim(username);
  if (!trimmed.empty()) changes.emplace_back("vpn_username", trimmed);
  if (email && !email->empty()) changes.emplace_back("user_email", *email);
  // With nothing to store the backend is not called at all.
  if (changes.empty()) co_return;
  co_await backend_->apply(std::move(changes));
}

// The e-mail stays, although saveVpnCredentials writes it together with these two.
platform::Task<void> SecureCredentialStore::clearVpnCredentials() {
  CredentialChanges changes;
  changes.emplace_back("vpn_username", std::nullopt);
  changes.emplace_back("vpn_password", std::nullopt);
  co_await backend_->apply(std::move(changes));
}

platform::Task<std::optional<std::int64_t>> SecureCredentialStore::getAccountUserId() {
  auto text = co_await backend_->read("account_user_id");
  // Missing and empty text both mean that no account id is known.
  if (!text || text->empty()) co_return std::nullopt;
  co_return ModelJson::parseDecimal(*text);
}
platform::Task<void> SecureCredentialStore::saveAccountUserId(std::int64_t id) {
  co_await backend_->write("account_user_id", std::to_string(id));
}
platform::Task<void> SecureCredentialStore::clearAccountUserId() { co_await backend_->remove("account_user_id"); }

platform::Task<bool> SecureCredentialStore::getManageVpnProfiles() {
  auto text = co_await backend_->read("manage_vpn_profiles");
  // Anything but the exact text "true" reads as false, a missing value included. Callers cannot
  // tell "not set" from "denied" here, unlike with getIsPrimaryVpnProfile.
  co_return text && *text == "true";
}
platform::Task<void> SecureCredentialStore::saveManageVpnProfiles(bool flag) {
  co_await backend_->write("manage_vpn_profiles", flag ? "true" : "false");
}
platform::Task<void> SecureCredentialStore::clearManageVpnProfiles() {
  co_await backend_->remove("manage_vpn_profiles");
}

// Storing an owner session also marks the profile as primary; clearing the session removes that
// mark again.
platform::Task<void> SecureCredentialStore::saveOwnerSession(std::string token, WallTime expiresAt,
                                                             std::optional<std::int64_t> profileId,
                                                             std::optional<std::int64_t> accountId) {
  CredentialChanges changes;
  changes.emplace_back("owner_session_token", std::move(token));
  changes.emplace_back("owner_session_expires_at", WallTimes::toIso8601Utc(expiresAt));
  changes.emplace_back("is_primary_vpn_profile", "true");
  // An id that is not passed adds no change, neither a write nor a removal. The ids are removed by
  // ownerSessionRemovals.
  if (profileId) changes.emplace_back("vpn_profile_id", std::to_string(*profileId));
  if (accountId) changes.emplace_back("vpn_account_id", std::to_string(*accountId));
  co_await backend_->apply(std::move(changes));
}

// Moves the expiry alone and leaves the token and ids as they are. The text form must match the
// one in saveOwnerSession, because getOwnerSessionExpiresAt parses both.
platform::Task<void> SecureCredentialStore::saveOwnerSessionExpiresAt(WallTime time) {
  co_await backend_->write("owner_session_expires_at", WallTimes::toIso8601Utc(time));
}

platform::Task<std::optional<std::string>> SecureCredentialStore::getOwnerSessionToken() {
  co_return co_await backend_->read("owner_session_token");
}

platform::Task<std::optional<WallTime>> SecureCredentialStore::getOwnerSessionExpiresAt() {
  auto text = co_await backend_->read("owner_session_expires_at");
  if (!text || text->empty()) co_return std::nullopt;
  co_return WallTimes::parseIso8601(*text);
}

platform::Task<std::optional<bool>> SecureCredentialStore::getIsPrimaryVpnProfile() {
  auto text = co_await backend_->read("is_primary_vpn_profile");
  // Three outcomes: no value when nothing is stored, true for "true", and false for any other
  // text.
  if (!text) co_return std::nullopt;
  co_return *text == "true";
}

platform::Task<void> SecureCredentialStore::clearOwnerSession() {
  CredentialChanges changes = ownerSessionRemovals();
  co_await backend_->apply(std::move(changes));
}

platform::Task<std::optional<std::string>> SecureCredentialStore::getTunnelSessionJson() {
  co_return co_await backend_->read("tunnel_session_json");
}
platform::Task<void> SecureCredentialStore::saveTunnelSessionJson(std::string json) {
  co_await backend_->write("tunnel_session_json", std::move(json));
}
platform::Task<void> SecureCredentialStore::saveTunnelSession(std::string json, std::string username,
                                                              std::string password) {
  // One sealed write: a crash leaves the old record with its password or the
  // new one with its own, never a record beside another one's password.
  CredentialChanges changes;
  changes.emplace_back("tunnel_session_json", std::move(json));
  std::string trimmed = ModelJson::trim(username);
  // The name is tested after trimming, so "  " counts as empty. The record itself is written in
  // either case.
  if (!trimmed.empty() && !password.empty()) {
    changes.emplace_back("vpn_username", std::move(trimmed));
    changes.emplace_back("vpn_password", std::move(password));
  }
  co_await backend_->apply(std::move(changes));
}

platform::Task<void> SecureCredentialStore::saveExchangedTunnelSession(std::string json,
                                                                      std::optional<std::int64_t> accountUserId,
                                                                      std::string username) {
  CredentialChanges changes;
  // An id of 0 or less is no account id and must not replace the one stored before.
  if (accountUserId && *accountUserId > 0) changes.emplace_back("account_user_id", std::to_string(*accountUserId));
  std::string trimmed = ModelJson::trim(username);
  if (!trimmed.empty()) changes.emplace_back("vpn_username", std::move(trimmed));
  // TunnelSessionStorage::loadRaw pairs the stored password with a record whose user name matches.
  // Without this removal, an older password for the same name would be attached to the exchanged
  // session.
  changes.emplace_back("vpn_password", std::nullopt);
  changes.emplace_back("tunnel_session_json", std::move(json));
  co_await backend_->apply(std::move(changes));
}

platform::Task<SecureCredentialStore::TunnelSessionValues> SecureCredentialStore::getTunnelSession() {
  // One readAll gives all three values from the same state. Separate reads could have a write
  // between them and pair a record with another one's password.
  const nlohmann::ordered_json all = co_await backend_->readAll();
  auto text = [&all](const char* key) -> std::optional<std::string> {
    auto it = all.find(key);
    // A value that is not a string counts as missing; get<std::string>() would throw on it.
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  TunnelSessionValues out;
  out.json = text("tunnel_session_json");
  out.username = text("vpn_username");
  out.password = text("vpn_password");
  co_return out;
}

platform::Task<void> SecureCredentialStore::clearTunnelSession() { co_await backend_->remove("tunnel_session_json"); }

// Pure calculation: it touches no backend and reports through the returned list and `replaced`. A
// key may appear twice, so order matters and the later entry has to win. Example: account 7 with
// name "old" is stored, and account 9 signs in with hint "new". The list first removes
// vpn_username, the password, the tunnel session and the owner session, then sets account_user_id
// to "9" and vpn_username to "new".
CredentialChanges SecureCredentialStore::signInChanges(const nlohmann::ordered_json& stored, const SignIn& signIn,
                                                       SignInReplaced& replaced) {
  auto text = [&stored](const char* key) -> std::optional<std::string> {
    auto it = stored.find(key);
    if (it == stored.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Clears flags left from an earlier call with the same object. For a user id of 0 or less both
  // stay false.
  replaced = {};
  CredentialChanges changes;
  changes.emplace_back("sanctum_token", signIn.token);
  changes.emplace_back("user_email", signIn.email);
  std::optional<std::string> storedName = text("vpn_username");
  if (signIn.userId > 0) {
    // For a sign-in with id 9, a stored "9" gives the same account, while a stored "7" or no
    // stored id gives another one. A stored id of 0 or less does not count as another account.
    std::optional<std::int64_t> previousId;
    if (auto t = text("account_user_id"); t && !t->empty()) previousId = ModelJson::parseDecimal(*t);
    // An unknown previous account counts as another one.
    replaced.account = !previousId || (*previousId > 0 && *previousId != signIn.userId);
    replaced.vpnState = replaced.account || signIn.tunnelHeld;
    if (replaced.vpnState) {
      for (const char* key : {"vpn_username", "vpn_password", "tunnel_session_json"}) changes.emplace_back(key, std::nullopt);
      // The old name is already on its way out, so the hint below must not be compared with it.
      storedName.reset();
    }
    if (replaced.account) {
      for (auto& change : ownerSessionRemovals()) changes.push_back(std::move(change));
      // The stored capability belonged to the other account. When the answer brings its own, the
      // write at the end of the function replaces it and no removal is needed.
      if (!signIn.manageVpnProfiles) changes.emplace_back("manage_vpn_profiles", std::nullopt);
    }
    changes.emplace_back("account_user_id", std::to_string(signIn.userId));
  }
  const std::string hint = ModelJson::trim(signIn.vpnUsername.value_or(""));
  if (!hint.empty()) {
    // A password never outlives the user name it belongs to.
    const std::string held = ModelJson::trim(storedName.value_or(""));
    // Reached with a held name only when the VPN state was kept. Held "anna" with hint "anna2"
    // drops the password; held " anna" with hint "anna" keeps it, since both sides are trimmed.
    if (!held.empty() && held != hint) changes.emplace_back("vpn_password", std::nullopt);
    changes.emplace_back("vpn_username", hint);
  }
  if (signIn.dropVpnPassword) changes.emplace_back("vpn_password", std::nullopt);
  // The first test asks whether the answer carried a capability, the second what it was. A given
  // false is therefore stored as "false" and not skipped.
  if (signIn.manageVpnProfiles) changes.emplace_back("manage_vpn_profiles", *signIn.manageVpnProfiles ? "true" : "false");
  return changes;
}

platform::Task<SecureCredentialStore::SignInReplaced> SecureCredentialStore::saveSignIn(SignIn signIn) {
  // The decision function and this coroutine both hold the result, so it stays valid for whichever
  // of them ends last.
  auto replaced = std::make_shared<SignInReplaced>();
  LinuxFileCredentialBackend::CredentialDecision decide = [signIn = std::move(signIn),
                                                           replaced](const nlohmann::ordered_json& stored) {
    return signInChanges(stored, signIn, *replaced);
  };
  // Comparing with the stored values and changing them happen within this one update. A separate
  // read followed by apply could decide on values that had changed in between. If update throws,
  // no result is returned.
  co_await backend_->update(std::move(decide));
  co_return *replaced;
}

// Because account_user_id is kept, signInChanges can recognise the same account at the next
// sign-in.
platform::Task<void> SecureCredentialStore::clearSignIn() {
  CredentialChanges changes;
  changes.emplace_back("sanctum_token", std::nullopt);
  for (auto& change : ownerSessionRemovals()) changes.push_back(std::move(change));
  for (const char* key : {"tunnel_session_json", "vpn_username", "vpn_password", "manage_vpn_profiles"})
    changes.emplace_back(key, std::nullopt);
  co_await backend_->apply(std::move(changes));
}

// Takes any key, so callers must stay clear of the names used by the typed operations.
// StableDeviceId keeps its identifier this way.
platform::Task<std::optional<std::string>> SecureCredentialStore::readGeneric(std::string key) {
  co_return co_await backend_->read(std::move(key));
}
platform::Task<void> SecureCredentialStore::writeGeneric(std::string key, std::string value) {
  co_await backend_->write(std::move(key), std::move(value));
}

platform::Task<void> SecureCredentialStore::clearAll() {
  CredentialChanges changes;
  changes.emplace_back("sanctum_token", std::nullopt);
  for (auto& change : ownerSessionRemovals()) changes.push_back(std::move(change));
  // Unlike clearSignIn, this also drops the account id and the e-mail, so the next sign-in with a
  // user id counts as another account.
  for (const char* key : {"tunnel_session_json", "account_user_id", "manage_vpn_profiles", "vpn_username",
                          "vpn_password", "user_email"})
    changes.emplace_back(key, std::nullopt);
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // discard is awaited after the try block. Exceptions of other types pass to the caller and
  // nothing is discarded.
  bool keyGone = false;
  try {
    co_await backend_->apply(std::move(changes));
  } catch (const CredentialKeyError&) {
    keyGone = true;
  } catch (const CredentialDataCorruptError&) {
    // Kept aside by the backend: nothing of the user is left in the store.
  }
  // Signing out is when a key that is not available counts as gone for good:
  // the sealed data is kept aside (not deleted) and the store starts empty.
  if (keyGone) co_await backend_->discardUnopenable();
}

}  // namespace nelvo

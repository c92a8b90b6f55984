/*
 * Picks VPN usernames and passwords out of account profiles and tunnel-session JSON and hands them
 * to the credential store. syncProfileHint works from a parsed profile and saves a username only,
 * while persistFromTunnelSessionIfPresent first runs extractTunnelSessionCredentials and writes
 * nothing unless that yields a pair. Incomplete input ends in an early return, not in an error.
 */
#include "core/services/vpn/vpn_credential_persistence.h"

#include "core/services/auth/secure_credential_store.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

// A text value, or the text form of a number or boolean; empty counts as missing.
std::optional<std::string> credentialTextForm(const nlohmann::json& object, const char* key) {
  const auto& value = ModelJson::member(object, key);
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number() || value.is_boolean()) {
    // A password sent as the JSON number 12345 becomes the text "12345", and true becomes "true";
    // null, arrays and objects take the branch below.
    text = value.dump();
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Used for usernames. Passwords are read through credentialTextForm directly, because spaces at
// their ends can belong to them.
std::optional<std::string> trimmedText(const nlohmann::json& object, const char* key) {
  auto text = credentialTextForm(object, key);
  if (!text) return std::nullopt;
  std::string trimmed = ModelJson::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

platform::Task<void> VpnCredentialPersistence::syncProfileHint(SecureCredentialStore& store,
                                                              std::optional<VpnProfileInfo> vpn, std::string email) {
  if (!vpn) co_return;
  auto resolved = vpn->resolvedUsername();
  if (!resolved) co_return;
  std::string username = ModelJson::trim(*resolved);
  if (username.empty()) co_return;
  auto stored = co_await store.getVpnUsername();
  std::string storedName = ModelJson::trim(stored.value_or(""));
  // Has to come before the save below, since clearing afterwards would take the new username with
  // it. With no stored name nothing is cleared.
  if (!storedName.empty() && storedName != username) co_await store.clearVpnCredentials();
  std::optional<std::string> hintEmail;
  if (!email.empty()) hintEmail = email;
  co_await store.saveVpnUsernameHint(username, hintEmail);
}

std::optional<std::pair<std::string, std::string>> VpnCredentialPersistence::extractTunnelSessionCredentials(
    const nlohmann::json& session) {
  if (!session.is_object()) return std::nullopt;
  std::optional<std::string> username;
  std::optional<std::string> password;
  const auto& primary = ModelJson::member(session, "primary_profile");
  if (primary.is_object()) {
    username = trimmedText(primary, "username");
    password = credentialTextForm(primary, "password");
  }
  // A top-level value overrides the profile's: {"primary_profile": {"username": " ann ",
  // "password": "a"}, "password": "b"} gives ("b", "ann"). "vpn_password" is read only when
  // "password" gives no text, and it overrides the profile's as well.
  if (auto top = credentialTextForm(session, "password")) {
    password = top;
  } else if (auto vpnPassword = credentialTextForm(session, "vpn_password")) {
    password = vpnPassword;
  }
  const auto& user = ModelJson::member(session, "user");
  if (user.is_object()) {
    if (!username) username = trimmedText(user, "username");
    if (!password) password = credentialTextForm(user, "password");
    if (!password) password = credentialTextForm(user, "vpn_password");
  }
  if (!username) username = trimmedText(session, "username");
  if (!username || !password) return std::nullopt;
  // The password comes first. Both halves are strings, so swapping them would still compile.
  return std::make_pair(*password, *username);
}

platform::Task<void> VpnCredentialPersistence::persistFromTunnelSessionIfPresent(SecureCredentialStore& store,
                                                                                 nlohmann::json session,
                                                                                 std::string email) {
  auto pair = extractTunnelSessionCredentials(session);
  if (!pair) co_return;
  if (!email.empty()) {
    co_await store.saveVpnCredentials(email, pair->first, pair->second);
  } else {
    // Without an e-mail the pair cannot go through saveVpnCredentials, so name and password are
    // saved in two calls.
    co_await store.saveVpnUsernameHint(pair->second);
    co_await store.saveVpnPassword(pair->first);
  }
}

}  // namespace nelvo

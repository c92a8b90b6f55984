// A sign-in reaches the credential store as one set of changes over what is
// stored: what it keeps, replaces and removes of the sign-in before, for the
// same account and for another one; and clearing a sign-in in one write.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using Map = std::map<std::string, std::string>;
using SignIn = SecureCredentialStore::SignIn;

// Account 1 signed in whole: token, e-mail, id, VPN user name and password,
// tunnel session, owner session and capability, beside the device id.
Map accountOne() {
  // Cases compare whole maps, so a key added here must either be removed by a change of account or
  // be listed in newAccount too.
  return {{"sanctum_token", "tok-1"},
          {"user_email", "1@example.test"},
          {"account_user_id", "1"},
          {"vpn_username", "vpn-1"},
          {"vpn_password", "pw-1"},
          {"tunnel_session_json", "{\"user\":{\"id\":\"1\"}}"},
          {"owner_session_token", "own-1"},
          {"owner_session_expires_at", "2030-01-01T00:00:00.000Z"},
          {"is_primary_vpn_profile", "true"},
          {"vpn_profile_id", "11"},
          {"vpn_account_id", "1"},
          {"manage_vpn_profiles", "true"},
          {"stable_device_id", "device"}};
}

// Works on its own copy: a key already there gets the new value and a missing one is added, so
// accountOne() can be varied per case.
Map with(Map map, const Map& changes) {
  for (const auto& [k, v] : changes) map[k] = v;
  return map;
}

// Erasing a key that is not there does nothing, so the list may name more than the map holds.
Map without(Map map, std::initializer_list<const char*> keys) {
  for (const char* k : keys) map.erase(k);
  return map;
}

SignIn signIn(std::int64_t id, std::optional<std::string> vpn = std::nullopt) {
  SignIn s;
  s.token = "tok-" + std::to_string(id);
  s.email = std::to_string(id) + "@example.test";
  s.userId = id;
  s.vpnUsername = std::move(vpn);
  return s;
}

// Computes the result of a sign-in without any file: the stored map goes to signInChanges as JSON,
// and the returned changes are played onto a copy. Keys that no change names therefore survive.
// The flags come back through replaced, so callers read them after this call.
Map applied(const Map& stored, const SignIn& in, SecureCredentialStore::SignInReplaced& replaced) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [k, v] : stored) json[k] = v;
  Map out = stored;
  for (const auto& [key, value] : SecureCredentialStore::signInChanges(json, in, replaced)) {
    // A change with a value writes the key; one without a value removes it.
    if (value) {
      out[key] = *value;
    } else {
      out.erase(key);
    }
  }
  return out;
}

// The entries that go together when a tunnel is held or the account changes.
constexpr std::initializer_list<const char*> kVpnState = {"vpn_username", "vpn_password", "tunnel_session_json"};
// manage_vpn_profiles is left out, because a sign-in can set that one itself and it outlives a
// held tunnel of the same account.
constexpr std::initializer_list<const char*> kOwnerSession = {"owner_session_token", "owner_session_expires_at",
                                                              "is_primary_vpn_profile", "vpn_profile_id",
                                                              "vpn_account_id"};

// The stored account id decides how much goes. A missing id or one such as "x" counts as another
// account, so everything of account 1 is dropped; "0" does not, and just the token, e-mail and id
// are overwritten. A sign-in with id 0 leaves the stored id alone. For the same account, a new VPN
// user name takes the old password with it: vpn-1 to vpn-1b drops pw-1 but keeps the tunnel
// session, and vpnState stays false.
TEST(SecureCredentialStoreSignIn, WhatASignInKeepsReplacesAndRemoves) {
  // What is left when account 2 signs in without VPN data: its own three entries, and the device
  // id, which outlives a change of account.
  const Map newAccount = {{"sanctum_token", "tok-2"},
                          {"user_email", "2@example.test"},
                          {"account_user_id", "2"},
                          {"stable_device_id", "device"}};
  // The two flags are separate: a held tunnel of the same account gives true and false. They tell
  // the decision, not whether something was there to remove, so a first sign-in on a bare device
  // expects both true.
  struct Case {
    const char* name;
    Map stored;
    SignIn in;
    Map expected;
    bool vpnStateGone;
    bool accountReplaced;
  } cases[] = {
      {"another account with its VPN user name and capability", accountOne(),
       [] {
         // The blanks around the name are trimmed before it is stored, hence "vpn-2" in the
         // expected map.
         SignIn s = signIn(2, " vpn-2 ");
         // Stored as the text "false", in place of account 1's "true".
         s.manageVpnProfiles = false;
         return s;
       }(),
       with(newAccount, {{"vpn_username", "vpn-2"}, {"manage_vpn_profiles", "false"}}), true, true},
      {"another account registering (no capability, no password)", accountOne(),
       [] {
         // No capability is set here, so account 1's "true" has to disappear rather than pass to
         // account 2.
         SignIn s = signIn(2, "vpn-2");
         s.dropVpnPassword = true;
         return s;
       }(),
       with(newAccount, {{"vpn_username", "vpn-2"}}), true, true},
      {"another account while account 1's tunnel is held", accountOne(),
       [] {
         SignIn s = signIn(2);
         // A held tunnel does not save the entries of account 1: the outcome equals that of a
         // plain change of account.
         s.tunnelHeld = true;
         return s;
       }(),
       newAccount, true, true},
      {"the same account again", accountOne(), signIn(1), accountOne(), false, false},
      {"the same account again with the same VPN user name", accountOne(), signIn(1, "vpn-1"), accountOne(), false,
       false},
      {"the same account again, its VPN user name changed", accountOne(), signIn(1, "vpn-1b"),
       with(without(accountOne(), {"vpn_password"}), {{"vpn_username", "vpn-1b"}}), false, false},
      {"the same account again while its tunnel is held", accountOne(),
       [] {
         // With the account unchanged, the held tunnel costs the three kVpnState keys, while the
         // owner session and the capability stay.
         SignIn s = signIn(1);
         s.tunnelHeld = true;
         return s;
       }(),
       without(accountOne(), kVpnState), true, false},
      {"the same account again, capability from the answer", accountOne(),
       [] {
         SignIn s = signIn(1);
         s.manageVpnProfiles = false;
         return s;
       }(),
       with(accountOne(), {{"manage_vpn_profiles", "false"}}), false, false},
      {"a first sign-in on this device", {{"stable_device_id", "device"}}, signIn(2), newAccount, true, true},
      {"an account whose id was never stored", without(accountOne(), {"account_user_id"}), signIn(2),
       newAccount, true, true},
      {"an account id that does not read as a number", with(accountOne(), {{"account_user_id", "x"}}), signIn(2),
       newAccount, true, true},
      {"a stored id of 0 replaces nothing",
       with(accountOne(), {{"account_user_id", "0"}}), signIn(2),
       with(accountOne(), {{"sanctum_token", "tok-2"}, {"user_email", "2@example.test"}, {"account_user_id", "2"}}),
       false, false},
      {"an answer without a user id stores the token and e-mail only", accountOne(), signIn(0),
       with(accountOne(), {{"sanctum_token", "tok-0"}, {"user_email", "0@example.test"}}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so flags set by one row cannot satisfy the next.
    SecureCredentialStore::SignInReplaced replaced;
    // Has to come before the flag checks, since applied() fills replaced. Comparing whole maps
    // catches a key left behind as well as one lost.
    EXPECT_EQ(applied(c.stored, c.in, replaced), c.expected);
    EXPECT_EQ(replaced.vpnState, c.vpnStateGone);
    EXPECT_EQ(replaced.account, c.accountReplaced);
  }
  // The owner session belongs to the account that got it.
  SecureCredentialStore::SignInReplaced replaced;
  Map afterOther = applied(accountOne(), signIn(2), replaced);
  for (const char* key : kOwnerSession) EXPECT_EQ(afterOther.count(key), 0u) << key;
}

// Runs the store over a real credential file in a temporary directory, so the changes also pass
// through the backend's write and read.
class SignInStoreTest : public ::testing::Test {
 protected:
  // Every call builds a new backend on the same path; a second store thus sees what the first one
  // wrote to the file.
  SecureCredentialStore open() {
    return SecureCredentialStore(std::make_shared<LinuxFileCredentialBackend>(tmp.path() + "/config", nullptr));
  }
  // get<std::string>() throws for a JSON value that is not a string, so reading back also requires
  // each entry to be stored as text.
  Map stored(SecureCredentialStore& store) {
    Map out;
    auto all = platform::runTask(store.backend().readAll());
    for (auto it = all.begin(); it != all.end(); ++it) out[it.key()] = it->get<std::string>();
    return out;
  }
  // Writes straight through the backend, past the sign-in rules, so a test can start from any
  // state. It adds or replaces entries and removes none.
  void seed(SecureCredentialStore& store, const Map& map) {
    CredentialChanges changes;
    for (const auto& [k, v] : map) changes.emplace_back(k, v);
    platform::runTask(store.backend().apply(std::move(changes)));
  }
  test::TempDir tmp;
};

TEST_F(SignInStoreTest, ASignInIsOneWriteOverTheStoredOne) {
  auto store = open();
  seed(store, accountOne());
  auto replaced = platform::runTask(store.saveSignIn(signIn(2, "vpn-2")));
  EXPECT_TRUE(replaced.vpnState);
  EXPECT_TRUE(replaced.account);
  // Read through a newly opened store, so the comparison rests on the file and not on what the
  // first store may hold in memory.
  auto reopened = open();
  EXPECT_EQ(stored(reopened), (Map{{"sanctum_token", "tok-2"},
                                   {"user_email", "2@example.test"},
                                   {"account_user_id", "2"},
                                   {"vpn_username", "vpn-2"},
                                   {"stable_device_id", "device"}}));
}

// Unlike a change of account, clearing takes the token, VPN, owner session and capability entries
// but leaves the e-mail and account id.
TEST_F(SignInStoreTest, ClearingASignInKeepsTheEmailTheIdAndTheDevice) {
  auto store = open();
  seed(store, accountOne());
  platform::runTask(store.clearSignIn());
  EXPECT_EQ(stored(store),
            (Map{{"user_email", "1@example.test"}, {"account_user_id", "1"}, {"stable_device_id", "device"}}));
  // Nothing left to clear: the file stays as it is.
  platform::runTask(store.clearSignIn());
  EXPECT_EQ(stored(store).size(), 3u);
}

}  // namespace
}  // namespace nelvo

/*
 * Exercises the encrypted credential file and its key on a real temporary directory, through
 * SecureCredentialStore on top of LinuxFileCredentialBackend. A test saves or plants data, often
 * opens a second store over the same directory to act as a restart, and then checks the values,
 * the raw bytes and the file modes. The key may live in a keyring, played by FakeVault, or in a
 * key file, and many tests fix when it is created, moved, kept or refused. The central rule is
 * that a key which may still open existing data must not be replaced.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/crypto.h"
#include "platform/io/file_util.h"
#include "tests/fakes/temp_dir.h"

using namespace nelvo;
using namespace nelvo::platform;
using nelvo::test::TempDir;

namespace {

// A keyring held in memory that can fail in separate ways. A lookup that throws means no keyring
// answers; an empty result means it answers but holds nothing. The backend must treat these
// differently, since only the second shows that a key is really gone.
class FakeVault : public CredentialKeyVault {
 public:
  bool available = true;
  // Lets lookups work while each store returns false, as a keyring that can be read but not
  // written.
  bool refuseStore = false;
  std::map<std::string, std::string> items;
  int stores = 0;

  Task<std::optional<std::string>> lookup(std::string scope) override {
    if (!available) throw KeyVaultUnavailableError("no keyring");
    auto it = items.find(scope);
    if (it == items.end()) co_return std::nullopt;
    co_return it->second;
  }
  Task<bool> store(std::string scope, std::string secret) override {
    ++stores;
    if (!available || refuseStore) co_return false;
    items[scope] = secret;
    co_return true;
  }
};

// Returns -1 for a missing path, which equals no expected mode. The mask keeps the permission and
// special bits and drops the file type.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new backend over the same directory, so nothing cached in an earlier one
  // can answer for the disk. Without a vault the key can only live in a file.
  std::shared_ptr<LinuxFileCredentialBackend> makeBackend(std::shared_ptr<CredentialKeyVault> vault = nullptr) {
    return std::make_shared<LinuxFileCredentialBackend>(dir(), std::move(vault));
  }
  std::string dir() const { return tmp.path() + "/config/com.nelvovpn.desktop"; }
  std::string dataPath() const { return dir() + "/credentials.enc"; }
  std::string keyPath() const { return dir() + "/private/store.key"; }

  void writeRaw(const std::string& path, const std::string& bytes) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but runs on.
    ASSERT_TRUE(ensureDir(path.substr(0, path.find_last_of('/')), 0700));
    ASSERT_TRUE(writeFileAtomic(path, bytes, 0600));
  }
  // Seals `plaintext` with `key` the way the store does.
  void sealRaw(const std::string& key, const std::string& plaintext) {
    writeRaw(dataPath(), aesGcmSealWithNonce(key, plaintext));
  }

  // Googletest builds a new fixture for each test, so every test gets its own directory.
  TempDir tmp;
};

TEST_F(CredentialStoreTest, FirstReadMakesOnlyDirectoriesAndFirstWriteMakesKeyAndSealedFile) {
  SecureCredentialStore store(makeBackend());
  EXPECT_FALSE(runTask(store.getUserEmail()));
  EXPECT_EQ(modeOf(dir()), 0700);
  EXPECT_EQ(modeOf(dir() + "/private"), 0700);
  // Reading must not create a key: nothing is sealed yet, so none is needed.
  EXPECT_FALSE(fileExists(keyPath()));
  EXPECT_FALSE(fileExists(dataPath()));

  runTask(store.saveUserEmail("first@example.test"));
  runTask(store.saveSanctumToken("tok"));
  runTask(store.saveUserEmail("second@example.test"));
  EXPECT_EQ(modeOf(keyPath()), 0600);
  EXPECT_EQ(modeOf(dataPath()), 0600);

  // nonce(12) | ciphertext | tag(16) under the key file's 32 bytes; keys keep
  // the order in which they were first written.
  auto key = readFile(keyPath());
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  auto box = readFile(dataPath());
  ASSERT_TRUE(box);
  // The first 12 bytes go in as the nonce; the rest is the ciphertext with its tag still attached.
  auto plain = aesGcmOpen(*key, box->substr(0, 12), box->substr(12));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"user_email":"second@example.test","sanctum_token":"tok"})");
  // GCM adds no padding. The 58 bytes of JSON above give a file of 12 + 58 + 16 = 86 bytes.
  EXPECT_EQ(box->size(), 12 + plain->size() + 16);
}

TEST_F(CredentialStoreTest, UnopenableDataReadsEmptyAndKeepsTheKey) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  // 27 bytes is one short of the smallest possible box, 12 of nonce plus 16 of tag. In the other
  // two cases the last byte lies in the tag and index 13 is the second ciphertext byte, so the
  // length is right and only authentication can fail.
  std::vector<Case> cases = {
      {"27 bytes", [](const std::string& box) { return box.substr(0, 27); }},
      {"tag flipped", [](const std::string& box) {
         std::string b = box;
         b.back() = static_cast<char>(b.back() ^ 0x01);
         return b;
       }},
      {"ciphertext flipped", [](const std::string& box) {
         std::string b = box;
         b[13] = static_cast<char>(b[13] ^ 0x40);
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    // The directory was just removed, so each case starts with a new key and file.
    SecureCredentialStore store(makeBackend());
    runTask(store.saveSanctumToken("secret-token"));
    auto key = readFile(keyPath());
    writeRaw(dataPath(), c.damage(*readFile(dataPath())));

    SecureCredentialStore reopened(makeBackend());
    EXPECT_FALSE(runTask(reopened.getSanctumToken()));
    // Damaged data says nothing against the key, so it must survive both the failed read and the
    // next write.
    EXPECT_EQ(readFile(keyPath()), key);
    runTask(reopened.saveUserEmail("a@example.test"));
    EXPECT_EQ(readFile(keyPath()), key);
    auto all = runTask(reopened.backend().readAll());
    // The write starts from an empty set, because the old content could not be opened; the earlier
    // token is gone.
    EXPECT_EQ(all.dump(), R"({"user_email":"a@example.test"})");
  }
}

TEST_F(CredentialStoreTest, KeyFileOfWrongLengthIsReportedAndLeftAlone) {
  // One byte less than the 32 the cipher key needs. Replacing the file would destroy what may be
  // the only trace of a key, so the store must throw and leave it untouched.
  writeRaw(keyPath(), std::string(31, 'k'));
  SecureCredentialStore store(makeBackend());
  EXPECT_THROW(runTask(store.saveUserEmail("a@example.test")), CredentialKeyError);
  EXPECT_EQ(readFile(keyPath()), std::string(31, 'k'));
  EXPECT_FALSE(fileExists(dataPath()));
}

TEST_F(CredentialStoreTest, SealedDataWithoutAnyKeyIsReportedWhenNoKeyringAnswers) {
  std::string oldKey(32, 'q');
  sealRaw(oldKey, R"({"sanctum_token":"t"})");
  auto before = readFile(dataPath());
  auto vault = std::make_shared<FakeVault>();
  // The key may sit in the keyring that does not answer now. Reading as empty or sealing under a
  // new key would lose data that could open later, so both the read and the write must throw and
  // change nothing.
  vault->available = false;
  SecureCredentialStore store(makeBackend(vault));
  EXPECT_THROW(runTask(store.getSanctumToken()), CredentialKeyError);
  EXPECT_THROW(runTask(store.saveUserEmail("x@example.test")), CredentialKeyError);
  EXPECT_EQ(readFile(dataPath()), before);
  EXPECT_FALSE(fileExists(keyPath()));
}

TEST_F(CredentialStoreTest, LegacyKeyIsMovedAndStillOpensTheData) {
  std::string legacy(32, '\x07');
  writeRaw(dir() + "/.storekey", legacy);
  sealRaw(legacy, R"({"user_email":"old@example.test"})");
  SecureCredentialStore store(makeBackend());
  // A read alone is enough to trigger the move. The key bytes must stay the same, or the data
  // sealed under them could not be opened.
  EXPECT_EQ(runTask(store.getUserEmail()), "old@example.test");
  EXPECT_EQ(readFile(keyPath()), legacy);
  EXPECT_EQ(modeOf(keyPath()), 0600);
  EXPECT_FALSE(fileExists(dir() + "/.storekey"));
}

TEST_F(CredentialStoreTest, NonTextMembersReadBackAsText) {
  std::string key(32, 'z');
  writeRaw(keyPath(), key);
  sealRaw(key, R"({"account_user_id":42,"vpn_password":null,"manage_vpn_profiles":true})");
  SecureCredentialStore store(makeBackend());
  // Values sealed as a JSON number and boolean still reach the typed readers, and a stored null
  // reads as empty text rather than failing.
  EXPECT_EQ(runTask(store.getAccountUserId()), 42);
  EXPECT_EQ(runTask(store.getVpnPassword()), "");
  EXPECT_TRUE(runTask(store.getManageVpnProfiles()));
}

TEST_F(CredentialStoreTest, DeletingAnAbsentKeyDoesNotRewriteTheFile) {
  SecureCredentialStore store(makeBackend());
  runTask(store.saveUserEmail("a@example.test"));
  auto before = readFile(dataPath());
  runTask(store.clearSanctumToken());
  runTask(store.clearOwnerSession());
  EXPECT_EQ(readFile(dataPath()), before);  // a rewrite would draw a new nonce
}

TEST_F(CredentialStoreTest, ClearAllKeepsOnlyTheDeviceId) {
  SecureCredentialStore store(makeBackend());
  runTask(store.saveSanctumToken("t"));
  runTask(store.saveVpnCredentials("e@example.test", "pw", "  user  "));
  runTask(store.saveAccountUserId(9));
  runTask(store.saveManageVpnProfiles(true));
  runTask(store.saveOwnerSession("owner", WallTimes::fromEpochMs(1'900'000'000'123), 3, 4));
  runTask(store.saveTunnelSessionJson("{}"));
  runTask(store.writeGeneric("stable_device_id", "dev"));
  auto all = runTask(store.backend().readAll());
  // These calls produce more entries than there are calls, since some of them write several keys
  // at once.
  EXPECT_EQ(all.size(), 13u);
  EXPECT_EQ(all["vpn_username"], "user");
  // 1'900'000'000 whole seconds after the epoch is 17:46:40 on that day, and the remaining 123 ms
  // become the fraction.
  EXPECT_EQ(all["owner_session_expires_at"], "2030-03-17T17:46:40.123Z");
  runTask(store.clearAll());
  EXPECT_EQ(runTask(store.backend().readAll()).dump(), R"({"stable_device_id":"dev"})");
}

TEST_F(CredentialStoreTest, TypedReadersFollowTheirTextRules) {
  SecureCredentialStore store(makeBackend());
  // This reader returns an optional, so the check here means no value is stored. After "yes" is
  // written below, the comparison with false means a value is present but not true.
  EXPECT_FALSE(runTask(store.getIsPrimaryVpnProfile()));
  EXPECT_FALSE(runTask(store.getManageVpnProfiles()));
  // Blank and empty hints are not stored, so not even the file appears.
  runTask(store.saveVpnUsernameHint("   ", std::string()));
  EXPECT_FALSE(fileExists(dataPath()));

  runTask(store.writeGeneric("manage_vpn_profiles", "TRUE"));
  runTask(store.writeGeneric("account_user_id", "12x"));
  runTask(store.writeGeneric("owner_session_expires_at", "not a time"));
  runTask(store.writeGeneric("is_primary_vpn_profile", "yes"));
  // Only the exact lower-case text counts as true here, so "TRUE" reads as false. Likewise "12x"
  // is not cut down to 12, and a bad time gives no value.
  EXPECT_FALSE(runTask(store.getManageVpnProfiles()));
  EXPECT_FALSE(runTask(store.getAccountUserId()));
  EXPECT_FALSE(runTask(store.getOwnerSessionExpiresAt()));
  EXPECT_EQ(runTask(store.getIsPrimaryVpnProfile()), false);

  runTask(store.saveOwnerSessionExpiresAt(WallTime(std::chrono::microseconds(1'900'000'000'123'456))));
  auto end = runTask(store.getOwnerSessionExpiresAt());
  ASSERT_TRUE(end);
  // All six fraction digits must survive the trip through text; keeping milliseconds only would
  // end in 123'000.
  EXPECT_EQ(end->time_since_epoch().count(), 1'900'000'000'123'456);
}

TEST_F(CredentialStoreTest, OverlappingCyclesLoseNoUpdate) {
  SecureCredentialStore store(makeBackend(std::make_shared<FakeVault>()));
  int done = 0;
  // The values are parameters, not captures, because a coroutine copies its parameters into its
  // own frame. Each task so keeps its own i after the loop has moved on.
  auto writeOne = [](SecureCredentialStore* s, int i, int* counter) -> Task<void> {
    co_await s->writeGeneric("k" + std::to_string(i), std::to_string(i));
    ++*counter;
  };
  // Every write reads the whole file, adds one key and writes it back. If two such cycles
  // interleaved, the later one would drop the other's key and fewer than 12 would remain.
  for (int i = 0; i < 12; ++i) spawn(writeOne(&store, i, &done));
  ASSERT_TRUE(runLoopUntil([&] { return done == 12; }));
  auto all = runTask(store.backend().readAll());
  EXPECT_EQ(all.size(), 12u);
}

TEST_F(CredentialStoreTest, ProcessKilledBeforeRenameLosesNothing) {
  auto backend = makeBackend();
  SecureCredentialStore store(backend);
  runTask(store.saveVpnPassword("old-password"));
  auto before = readFile(dataPath());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook stops the child when the new content is prepared but not yet renamed over the old
    // file. _exit skips destructors and exit handlers, so the child does not clean up or carry on
    // with the parent's test run.
    setBeforeRenameHookForTests([](const std::string&) { ::_exit(0); });
    spawn(store.saveVpnPassword("new-password"));
    ::_exit(3);  // the write must have reached the hook
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has meaning only after a normal exit. Then 0 shows that the hook ran, while 3
  // shows that the write never got that far.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The old file changes only through the rename, so a death before it leaves every byte in place.
  EXPECT_EQ(readFile(dataPath()), before);
  SecureCredentialStore reopened(makeBackend());
  EXPECT_EQ(runTask(reopened.getVpnPassword()), "old-password");
}

TEST_F(CredentialStoreTest, KeyLivesInTheKeyringWhenOneAnswers) {
  auto vault = std::make_shared<FakeVault>();
  auto backend = makeBackend(vault);
  SecureCredentialStore store(backend);
  runTask(store.saveSanctumToken("t1"));
  EXPECT_FALSE(fileExists(keyPath()));
  EXPECT_EQ(backend->keyLocation(), LinuxFileCredentialBackend::KeyLocation::secretService);
  ASSERT_EQ(vault->items.size(), 1u);
  // The new backend shares only the vault and the directory, so the key that opens the data must
  // come from the vault.
  SecureCredentialStore reopened(makeBackend(vault));
  EXPECT_EQ(runTask(reopened.getSanctumToken()), "t1");
}

TEST_F(CredentialStoreTest, KeyFileIsMovedIntoAKeyringThatAnswersLater) {
  SecureCredentialStore plain(makeBackend());
  runTask(plain.saveSanctumToken("t2"));
  auto key = readFile(keyPath());
  ASSERT_TRUE(key);

  auto vault = std::make_shared<FakeVault>();
  SecureCredentialStore withKeyring(makeBackend(vault));
  // The read finds the key file, puts the key into the keyring and still opens the data with it.
  EXPECT_EQ(runTask(withKeyring.getSanctumToken()), "t2");
  EXPECT_FALSE(fileExists(keyPath()));
  ASSERT_EQ(vault->items.size(), 1u);
  // The vault stores text, so the raw key is kept as base64; decoded, it must equal the bytes from
  // the file.
  EXPECT_EQ(fromBase64(vault->items.begin()->second), key);
}

TEST_F(CredentialStoreTest, WithoutAKeyringTheKeyFileIsTheFallback) {
  struct Case {
    const char* name;
    bool available;
    bool refuseStore;
  };
  // The keyring fails at different steps: in the first case the lookup already throws, in the
  // second it finds nothing and the store is then refused. Both must end with the key in a private
  // file.
  for (Case c : {Case{"no keyring", false, false}, Case{"keyring refuses to store", true, true}}) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    auto vault = std::make_shared<FakeVault>();
    vault->available = c.available;
    vault->refuseStore = c.refuseStore;
    auto backend = makeBackend(vault);
    SecureCredentialStore store(backend);
    runTask(store.saveSanctumToken("t3"));
    EXPECT_EQ(backend->keyLocation(), LinuxFileCredentialBackend::KeyLocation::keyFile);
    EXPECT_EQ(modeOf(keyPath()), 0600);
    EXPECT_EQ(modeOf(dir() + "/private"), 0700);
    EXPECT_TRUE(vault->items.empty());
  }
}

TEST_F(CredentialStoreTest, DataWhoseKeyIsGoneForGoodIsKeptAside) {
  sealRaw(std::string(32, 'w'), R"({"sanctum_token":"lost"})");
  auto vault = std::make_shared<FakeVault>();  // answers, holds nothing
  SecureCredentialStore store(makeBackend(vault));
  // The keyring answers and has no key, and there is no key file, so the data counts as lost and
  // not just out of reach. The read gives nothing instead of throwing, and saving works again.
  EXPECT_FALSE(runTask(store.getSanctumToken()));
  runTask(store.saveSanctumToken("new"));
  EXPECT_EQ(runTask(store.getSanctumToken()), "new");
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    if (entry.path().filename().string().rfind("credentials.enc.unreadable-", 0) == 0) ++aside;
  }
  // The old bytes are set aside once, not again on each later read or write.
  EXPECT_EQ(aside, 1);
}

TEST(CredentialStorePaths, EmptyXdgConfigHomeFallsBackToHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // The values are copied before setenv runs, because it may invalidate the pointers from getenv.
  // Afterwards the pointers serve only to tell whether a variable was set.
  std::string savedXdg = oldXdg ? oldXdg : "";
  std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty variable counts as unset; used as it stands, it would put the directory at the file
  // system root.
  EXPECT_EQ(LinuxFileCredentialBackend::defaultConfigDir(), "/home/someone/.config/com.nelvovpn.desktop");
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(LinuxFileCredentialBackend::defaultConfigDir(), "/x/cfg/com.nelvovpn.desktop");
  // The environment belongs to the whole process, so it is put back for later tests. A variable
  // that was unset is removed again, not left empty.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace

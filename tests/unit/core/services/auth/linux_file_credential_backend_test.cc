/*
 * Runs SecureCredentialStore and LinuxFileCredentialBackend against a temporary directory, with
 * FakeVault playing the keyring. The sealed data and its 32-byte key are kept apart, and the key
 * may be in a file or in the vault; the tests arrange one combination, make store calls, then
 * compare file bytes, modes and prompt counts. A new store over the same directory and vault plays
 * a restart. Two rules recur: data whose key cannot be had stays untouched until it is explicitly
 * given up, and prompting needs an open unlock attempt.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/crypto.h"
#include "platform/io/file_util.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::test::TempDir;

namespace {

// An in-memory keyring whose state moves as a user's answers would move it. A test sets reachable
// and acceptPrompt, hands the vault to one or more backends and reads the counters afterwards.
// Sharing one instance carries the items over to a reopened store.
class FakeVault : public CredentialKeyVault {
 public:
  // found: answers; locked / unavailable: no key comes out; noKeyring:
  // answers, but a store has to ask the user to create a keyring.
  KeyVaultState reachable = KeyVaultState::found;
  // Lookups still answer while store returns false, so a backend cannot take a reachable keyring
  // as proof that the key was kept.
  bool refuseStore = false;
  // The user's answer to an unlock or create prompt.
  bool acceptPrompt = true;
  // Keyed by scope, which for these backends is the directory path; the value is the key as base64
  // text.
  std::map<std::string, std::string> items;
  // Counts refused calls as well, so zero means that the backend did not even try.
  int stores = 0;
  int prompts = 0;  // unlock requests and keyring creations: each one a prompt

  // absent is reported just when the keyring answers and has no item. That separates a key that is
  // gone from one that cannot be seen at the moment. Looking up does not count as a prompt in any
  // state.
  Task<KeyVaultLookup> lookup(std::string scope) override {
    KeyVaultLookup out;
    if (reachable != KeyVaultState::found) {
      out.state = reachable;
      out.reason = "keyring not reachable in this test";
      co_return out;
    }
    auto it = items.find(scope);
    out.state = it == items.end() ? KeyVaultState::absent : KeyVaultState::found;
    if (it != items.end()) out.secret = it->second;
    co_return out;
  }
  // In the noKeyring state an accepted prompt moves the vault to found, and the same call then
  // keeps the item. A locked vault is not opened by storing; unlock has to come first.
  Task<bool> store(std::string scope, std::string secret) override {
    ++stores;
    if (reachable == KeyVaultState::noKeyring) {
      ++prompts;
      if (acceptPrompt) reachable = KeyVaultState::found;
    }
    if (reachable != KeyVaultState::found || refuseStore) co_return false;
    items[scope] = secret;
    co_return true;
  }
  // Counts a prompt even when nothing is locked, so a needless request shows up. Acceptance opens
  // a locked vault alone; unavailable and noKeyring remain as they are and give false.
  Task<bool> unlock(std::string) override {
    ++prompts;
    if (reachable == KeyVaultState::locked && acceptPrompt) reachable = KeyVaultState::found;
    co_return reachable == KeyVaultState::found;
  }
};

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky. A missing path gives -1, which no mode can equal.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// The directory under test lies below the temporary one and does not exist at first, so a test can
// check how the backend creates it.
class CredentialStoreTest : public ::testing::Test {
 protected:
  // Without a vault the backend has no keyring to use. Each call makes a new object over the same
  // directory, so a second store cannot lean on what the first one held in memory.
  std::shared_ptr<LinuxFileCredentialBackend> makeBackend(std::shared_ptr<CredentialKeyVault> vault = nullptr) {
    return std::make_shared<LinuxFileCredentialBackend>(dir(), std::move(vault));
  }
  std::string dir() const { return tmp.path() + "/config/com.nelvovpn.desktop"; }
  std::string dataPath() const { return dir() + "/credentials.enc"; }
  std::string keyPath() const { return dir() + "/private/store.key"; }

  // A failed ASSERT returns from this helper and not from the calling test, which then runs on
  // with the failure recorded.
  void writeRaw(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(ensureDir(path.substr(0, path.find_last_of('/')), 0700));
    ASSERT_TRUE(writeFileAtomic(path, bytes, 0600));
  }
  // Seals `plaintext` with `key` the way the store does.
  void sealRaw(const std::string& key, const std::string& plaintext) {
    // Writes the data file and leaves the key out, so a test can seal data with a key that the
    // backend has no way to find.
    writeRaw(dataPath(), LinuxFileCredentialBackend::sealWithKeyCheck(key, plaintext));
  }

  // Contents of the files kept aside whose names contain `kind`, by name.
  std::vector<std::string> asideFiles(const std::string& kind) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      std::string name = entry.path().filename().string();
      // rfind from position 0 is a prefix test. A kind of "." thus finds whatever was kept aside,
      // while ".corrupt-" finds one sort.
      if (name.rfind("credentials.enc" + kind, 0) == 0 && name != "credentials.enc") names.push_back(name);
    }
    // Directory order is unspecified. Sorting goes by name, so the contents are not themselves in
    // order, and a test that compares them as a set has to sort again.
    std::sort(names.begin(), names.end());
    std::vector<std::string> contents;
    for (const auto& name : names) contents.push_back(readFile(dir() + "/" + name).value_or("<unreadable>"));
    return contents;
  }

  TempDir tmp;
};

TEST_F(CredentialStoreTest, FirstReadMakesOnlyDirectoriesAndFirstWriteMakesKeyAndSealedFile) {
  // A read on an empty directory must not create a key; the key comes with the first write, when
  // there is something to seal.
  SecureCredentialStore store(makeBackend());
  EXPECT_FALSE(runTask(store.getUserEmail()));
  EXPECT_EQ(modeOf(dir()), 0700);
  EXPECT_EQ(modeOf(dir() + "/private"), 0700);
  EXPECT_FALSE(fileExists(keyPath()));
  EXPECT_FALSE(fileExists(dataPath()));

  runTask(store.saveUserEmail("first@example.test"));
  runTask(store.saveSanctumToken("tok"));
  runTask(store.saveUserEmail("second@example.test"));
  EXPECT_EQ(modeOf(keyPath()), 0600);
  EXPECT_EQ(modeOf(dataPath()), 0600);

  // marker(8) | key check(16) | nonce(12) | ciphertext | tag(16) under the key
  // file's 32 bytes; keys keep the order in which they were first written.
  auto key = readFile(keyPath());
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  auto box = readFile(dataPath());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->substr(0, 8), "NLVCRED1");
  // The check value depends on the key alone, so a key can be tested without decrypting. This is
  // what separates a wrong key from damaged data in the tests below.
  EXPECT_EQ(box->substr(8, 16), hmacSha256(*key, "nelvo credential key check v1").substr(0, 16));
  // 24 is the 8 marker bytes plus the 16 of the key check; the 12 nonce bytes end at 36. The rest
  // is ciphertext and tag, which aesGcmOpen takes in one piece.
  auto plain = aesGcmOpen(*key, box->substr(24, 12), box->substr(36));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"user_email":"second@example.test","sanctum_token":"tok"})");
  // GCM does not pad: the 58 bytes of text give a file of 24 + 12 + 58 + 16 = 110 bytes.
  EXPECT_EQ(box->size(), 24 + 12 + plain->size() + 16);
}

TEST_F(CredentialStoreTest, DamagedDataIsKeptAsideReportedAndNeverOverwritten) {
  struct Case {
    const char* name;
    // Such a file has neither marker nor key check.
    bool legacyFormat;
    // Takes the intact file and returns the bytes to put in its place.
    std::function<std::string(const std::string&)> damage;
    bool keptAside;  // false: the damage leaves the data readable
  };
  // An offset past the end falls on the last byte, so 1u << 20 hits the tag whatever the file's
  // length. Offset 24 is the first nonce byte, and 40 lies in the ciphertext, which starts at 36.
  auto flip = [](std::size_t at, char bit) {
    return [at, bit](const std::string& box) {
      std::string b = box;
      b[at < b.size() ? at : b.size() - 1] = static_cast<char>(b[at < b.size() ? at : b.size() - 1] ^ bit);
      return b;
    };
  };
  // Cut to 27 bytes, a file has 3 left after the first 24, too few for nonce and tag; the 20 bytes
  // of the legacy row cannot hold 12 + 16 either. A flipped marker or key check leaves the sealed
  // part whole, so the key at hand must still open it.
  std::vector<Case> cases = {
      {"27 bytes", false, [](const std::string& box) { return box.substr(0, 27); }, true},
      {"tag bit flipped", false, flip(1u << 20, 0x01), true},
      {"ciphertext bit flipped", false, flip(40, 0x40), true},
      {"nonce bit flipped", false, flip(24, 0x02), true},
      {"last byte cut off", false, [](const std::string& box) { return box.substr(0, box.size() - 1); }, true},
      {"marker bit flipped", false, flip(0, 0x01), false},
      {"key check bit flipped", false, flip(9, 0x10), false},
      {"legacy file truncated", true, [](const std::string& box) { return box.substr(0, 20); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    std::string key(32, 'k');
    writeRaw(keyPath(), key);
    std::string plain = R"({"sanctum_token":"secret-token","user_email":"me@example.test"})";
    sealRaw(key, plain);
    // Replaces what sealRaw has just written with the same text under the same key, in the layout
    // without the 24 leading bytes.
    if (c.legacyFormat) writeRaw(dataPath(), aesGcmSealWithNonce(key, plain));
    std::string damaged = c.damage(*readFile(dataPath()));
    writeRaw(dataPath(), damaged);

    SecureCredentialStore store(makeBackend());
    if (!c.keptAside) {
      EXPECT_EQ(runTask(store.getSanctumToken()), "secret-token");
      continue;
    }
    // A try block and not EXPECT_THROW, because the exception carries the path at which the
    // damaged bytes have to be found again.
    try {
      runTask(store.getSanctumToken());
      ADD_FAILURE() << "a damaged file read without an error";
    } catch (const CredentialDataCorruptError& e) {
      EXPECT_EQ(readFile(e.asidePath()), damaged);
      EXPECT_EQ(e.asidePath().rfind(dataPath() + ".corrupt-", 0), 0u) << e.asidePath();
    }
    // The file was moved and not copied, which frees its name for the next write. The key stays,
    // since damage to the data says nothing against it.
    EXPECT_FALSE(fileExists(dataPath()));
    EXPECT_EQ(readFile(keyPath()), key);

    // The store goes on empty under the same key; the damaged file stays.
    runTask(store.saveUserEmail("a@example.test"));
    EXPECT_EQ(readFile(keyPath()), key);
    EXPECT_EQ(runTask(store.backend().readAll()).dump(), R"({"user_email":"a@example.test"})");
    EXPECT_EQ(asideFiles(".corrupt-"), std::vector<std::string>{damaged});

    // A second damaged file in the same millisecond keeps the first.
    writeRaw(dataPath(), damaged);
    SecureCredentialStore again(makeBackend());
    EXPECT_THROW(runTask(again.getUserEmail()), CredentialDataCorruptError);
    EXPECT_EQ(asideFiles(".corrupt-"), (std::vector<std::string>{damaged, damaged}));
  }
}

TEST_F(CredentialStoreTest, FilesKeptAsideInTheSameMillisecondAreNeverOverwritten) {
  VirtualClock frozen;  // every name kept aside carries the same time
  // The clock is given a pointer to a local object. It has to be reset before the test returns, or
  // later tests would read time from a dead object.
  Clock::setCurrent(&frozen);
  std::string key(32, 'k');
  writeRaw(keyPath(), key);
  std::vector<std::string> damaged;
  for (int i = 0; i < 3; ++i) {
    damaged.push_back("damaged file " + std::to_string(i) + std::string(40, '#'));
    // "damaged file 0" is 14 characters long, so the first 20 bytes still contain the round's
    // digit. The three files therefore differ, and an overwritten one would be missing from the
    // comparison below.
    writeRaw(dataPath(), damaged.back().substr(0, 20));  // too short for any key
    damaged.back() = damaged.back().substr(0, 20);
    SecureCredentialStore store(makeBackend());
    EXPECT_THROW(runTask(store.getSanctumToken()), CredentialDataCorruptError);
  }
  // The key file holds 'k' bytes while this data is sealed with 'w' bytes. That is a missing key
  // and not damage, so the file ends up under .unreadable- and not under .corrupt-.
  sealRaw(std::string(32, 'w'), R"({"sanctum_token":"t"})");  // no key at hand opens it
  auto unreadable = readFile(dataPath());
  SecureCredentialStore store(makeBackend());
  EXPECT_TRUE(runTask(store.backend().discardUnopenable()));
  Clock::setCurrent(nullptr);

  std::vector<std::string> expected = damaged;
  std::sort(expected.begin(), expected.end());
  auto kept = asideFiles(".corrupt-");
  // With one frozen time the names say nothing certain about the order of the rounds, so both
  // sides are compared as sorted contents.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(asideFiles(".unreadable-"), std::vector<std::string>{*unreadable});
}

TEST_F(CredentialStoreTest, KeyFileOfWrongLengthIsReportedAndLeftAlone) {
  // Making a fresh key here would overwrite the 31 bytes. The write has to fail first, leaving the
  // key file as it was and no data file behind.
  writeRaw(keyPath(), std::string(31, 'k'));
  SecureCredentialStore store(makeBackend());
  EXPECT_THROW(runTask(store.saveUserEmail("a@example.test")), CredentialKeyError);
  EXPECT_EQ(readFile(keyPath()), std::string(31, 'k'));
  EXPECT_FALSE(fileExists(dataPath()));
}

TEST_F(CredentialStoreTest, SealedDataWhoseKeyIsNotAvailableIsReportedAndKept) {
  // The key lives in a keyring that is locked, does not answer, or (deleted
  // item, other keyring) holds nothing; or the key file cannot be used.
  struct Case {
    const char* name;
    // Empty gives the backend no vault at all, which is a different case from a vault that does
    // not answer.
    std::optional<KeyVaultState> keyring;  // none: no keyring in use
    std::optional<std::string> keyFile;
  };
  const std::vector<Case> cases = {
      {"keyring locked", KeyVaultState::locked, std::nullopt},
      {"keyring does not answer", KeyVaultState::unavailable, std::nullopt},
      {"keyring open and empty", KeyVaultState::found, std::nullopt},
      {"no keyring, no key file", std::nullopt, std::nullopt},
      {"no keyring, key file of 31 bytes", std::nullopt, std::string(31, 'x')},
      {"keyring open, another key on disk", KeyVaultState::found, std::string(32, 'o')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    // This key is nowhere the backend can look until the end of the round, when it is put into the
    // vault.
    std::string lostKey(32, 'w');
    sealRaw(lostKey, R"({"sanctum_token":"kept","stable_device_id":"dev"})");
    // The file of 32 'o' bytes has a valid length but is the wrong key: length alone must not make
    // it acceptable for new writes.
    if (c.keyFile) writeRaw(keyPath(), *c.keyFile);
    auto before = readFile(dataPath());
    std::shared_ptr<FakeVault> vault;
    if (c.keyring) {
      vault = std::make_shared<FakeVault>();
      vault->reachable = *c.keyring;
    }
    SecureCredentialStore store(makeBackend(vault));
    // Writes must fail as well as reads. A write under a new key would replace the sealed file and
    // lose "kept" for good.
    EXPECT_THROW(runTask(store.getSanctumToken()), CredentialKeyError);
    EXPECT_THROW(runTask(store.saveUserEmail("x@example.test")), CredentialKeyError);
    EXPECT_THROW(runTask(store.saveVpnCredentials("x@example.test", "pw", "u")), CredentialKeyError);
    // Nothing changed: the data, the key file, the keyring.
    EXPECT_EQ(readFile(dataPath()), before);
    EXPECT_EQ(readFile(keyPath()), c.keyFile);
    if (vault) {
      // No attempt may be made at all: a new key stored now would take the place of the one that
      // the data still needs.
      EXPECT_EQ(vault->stores, 0);
      EXPECT_TRUE(vault->items.empty());
    }
    EXPECT_TRUE(asideFiles(".").empty());

    // The key comes back: everything is there.
    if (vault) {
      // The same store object is used again, so an earlier failure must not be remembered; the key
      // has to be looked up anew.
      vault->reachable = KeyVaultState::found;
      vault->items[dir()] = toBase64(lostKey);
      EXPECT_EQ(runTask(store.getSanctumToken()), "kept");
      runTask(store.saveUserEmail("x@example.test"));
      EXPECT_EQ(fromBase64(vault->items[dir()]), lostKey);
      EXPECT_EQ(readFile(keyPath()), c.keyFile);
    }
  }
}

TEST_F(CredentialStoreTest, SignOutSetsAsideDataWhoseKeyIsGoneForGoodAndStartsEmpty) {
  std::string lostKey(32, 'w');
  sealRaw(lostKey, R"({"sanctum_token":"lost","stable_device_id":"dev"})");
  auto sealed = readFile(dataPath());
  auto vault = std::make_shared<FakeVault>();  // answers, holds nothing
  SecureCredentialStore store(makeBackend(vault));
  EXPECT_THROW(runTask(store.getSanctumToken()), CredentialKeyError);

  // Signing out is the point where the store gives up on the data. The sealed bytes are moved
  // aside unchanged, and the next read finds an empty store where it threw before.
  runTask(store.clearAll());
  EXPECT_FALSE(fileExists(dataPath()));
  EXPECT_EQ(asideFiles(".unreadable-"), std::vector<std::string>{*sealed});
  EXPECT_FALSE(runTask(store.getSanctumToken()));
  runTask(store.saveSanctumToken("new"));
  EXPECT_EQ(runTask(store.getSanctumToken()), "new");
  // The new key went into the vault, which was open and empty; the file set aside is not touched
  // by later writes.
  EXPECT_EQ(vault->items.size(), 1u);
  EXPECT_EQ(asideFiles(".unreadable-"), std::vector<std::string>{*sealed});

  // Data that opens is never set aside.
  EXPECT_FALSE(runTask(store.backend().discardUnopenable()));
  EXPECT_EQ(runTask(store.getSanctumToken()), "new");
}

TEST_F(CredentialStoreTest, FilesWithoutKeyCheckStillOpenAndGainOneAtTheNextWrite) {
  std::string key(32, 'z');
  writeRaw(keyPath(), key);
  // With no key check to compare, just opening the data can show that the key fits.
  writeRaw(dataPath(), aesGcmSealWithNonce(key, R"({"user_email":"old@example.test"})"));
  SecureCredentialStore store(makeBackend());
  EXPECT_EQ(runTask(store.getUserEmail()), "old@example.test");
  runTask(store.saveSanctumToken("t"));
  auto box = readFile(dataPath());
  // The check is computed from the key written at the start, so the layout changes while the key
  // stays the same.
  EXPECT_EQ(box->substr(0, 24), "NLVCRED1" + hmacSha256(key, "nelvo credential key check v1").substr(0, 16));
  SecureCredentialStore reopened(makeBackend());
  EXPECT_EQ(runTask(reopened.backend().readAll()).dump(), R"({"user_email":"old@example.test","sanctum_token":"t"})");
}

TEST_F(CredentialStoreTest, OnlyTheKeyThatOpensTheDataGoesIntoTheKeyring) {
  // A keyring key of some earlier data, and a key file that seals the data
  // now (written while the keyring was locked).
  std::string keyringKey(32, 'r');
  std::string fileKey(32, 'f');
  writeRaw(keyPath(), fileKey);
  sealRaw(fileKey, R"({"user_email":"now@example.test"})");
  auto vault = std::make_shared<FakeVault>();
  vault->items[dir()] = toBase64(keyringKey);
  // While locked, the vault does not reveal its 'r' key, so the key file is the one candidate.
  vault->reachable = KeyVaultState::locked;

  // Locked: the key file opens the data; the keyring is not touched.
  SecureCredentialStore whileLocked(makeBackend(vault));
  EXPECT_EQ(runTask(whileLocked.getUserEmail()), "now@example.test");
  EXPECT_EQ(vault->stores, 0);
  EXPECT_EQ(readFile(keyPath()), fileKey);

  // Open: the key that opens the data replaces the keyring's, the file goes.
  vault->reachable = KeyVaultState::found;
  // Two candidates are now visible, 'r' in the keyring and 'f' on disk. The data decides for 'f'.
  // The file may go just when the keyring holds that key, or nothing could open the data any more.
  SecureCredentialStore unlocked(makeBackend(vault));
  EXPECT_EQ(runTask(unlocked.getUserEmail()), "now@example.test");
  EXPECT_EQ(fromBase64(vault->items[dir()]), fileKey);
  EXPECT_FALSE(fileExists(keyPath()));
}

TEST_F(CredentialStoreTest, LeftoverTemporariesAreRemovedAtTheFirstOperation) {
  // A leftover is named by a dot, the target's name, .tmp- and a tail. The third file contains
  // .tmp- but neither target name, so cleaning up must match the whole prefix.
  writeRaw(dir() + "/.credentials.enc.tmp-AbC123", "half a write");
  writeRaw(dir() + "/private/.store.key.tmp-XyZ789", std::string(32, 'k'));
  writeRaw(dir() + "/other.tmp-keep", "not ours");
  SecureCredentialStore store(makeBackend());
  EXPECT_FALSE(runTask(store.getUserEmail()));
  EXPECT_FALSE(fileExists(dir() + "/.credentials.enc.tmp-AbC123"));
  EXPECT_FALSE(fileExists(dir() + "/private/.store.key.tmp-XyZ789"));
  EXPECT_TRUE(fileExists(dir() + "/other.tmp-keep"));
}

TEST_F(CredentialStoreTest, CredentialSetsAreOneSealedWriteEach) {
  SecureCredentialStore store(makeBackend());
  runTask(store.saveSanctumToken("t"));  // key and file exist
  struct Case {
    const char* name;
    std::function<Task<void>()> call;
  };
  // The order matters, because deleting absent keys writes nothing and would count 0. The two
  // narrower clears need the values saved above them, and the last row still finds the token saved
  // before the table.
  const std::vector<Case> cases = {
      {"VPN credentials", [&] { return store.saveVpnCredentials("e@example.test", "pw", " user "); }},
      {"user name hint and e-mail", [&] { return store.saveVpnUsernameHint("user2", std::string("f@example.test")); }},
      {"owner session", [&] { return store.saveOwnerSession("owner", WallTimes::fromEpochMs(1'900'000'000'000), 3, 4); }},
      {"clear VPN credentials", [&] { return store.clearVpnCredentials(); }},
      {"clear owner session", [&] { return store.clearOwnerSession(); }},
      {"clear all", [&] { return store.clearAll(); }},
  };
  int renames = 0;
  // Counts the renames that put a finished file in place. One rename for several fields means that
  // a crash leaves the old set or the new one, not a mixture.
  setBeforeRenameHookForTests([&](const std::string&) { ++renames; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renames = 0;
    runTask(c.call());
    EXPECT_EQ(renames, 1);
  }
  // The hook holds a reference to the local counter and must be gone before the counter is.
  setBeforeRenameHookForTests(nullptr);
}

TEST_F(CredentialStoreTest, LegacyKeyIsMovedAndStillOpensTheData) {
  // The data is sealed with exactly these bytes, so they must survive the move; a new key at the
  // new place would shut the data out.
  std::string legacy(32, '\x07');
  writeRaw(dir() + "/.storekey", legacy);
  sealRaw(legacy, R"({"user_email":"old@example.test"})");
  SecureCredentialStore store(makeBackend());
  EXPECT_EQ(runTask(store.getUserEmail()), "old@example.test");
  EXPECT_EQ(readFile(keyPath()), legacy);
  EXPECT_EQ(modeOf(keyPath()), 0600);
  EXPECT_FALSE(fileExists(dir() + "/.storekey"));
}

TEST_F(CredentialStoreTest, NonTextMembersReadBackAsText) {
  std::string key(32, 'z');
  writeRaw(keyPath(), key);
  // The typed readers work on text: 42 is read as "42" and parsed, true as "true", and null gives
  // an empty password, not a missing one.
  sealRaw(key, R"({"account_user_id":42,"vpn_password":null,"manage_vpn_profiles":true})");
  SecureCredentialStore store(makeBackend());
  EXPECT_EQ(runTask(store.getAccountUserId()), 42);
  EXPECT_EQ(runTask(store.getVpnPassword()), "");
  EXPECT_TRUE(runTask(store.getManageVpnProfiles()));
}

TEST_F(CredentialStoreTest, DeletingAnAbsentKeyDoesNotRewriteTheFile) {
  SecureCredentialStore store(makeBackend());
  runTask(store.saveUserEmail("a@example.test"));
  auto before = readFile(dataPath());
  // Neither call finds any of its keys in the file, which holds just the e-mail address.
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
  // Seven calls make thirteen entries, since the credential and session calls store several each.
  // A newly stored field changes this number, and clearAll has to remove it too.
  EXPECT_EQ(all.size(), 13u);
  EXPECT_EQ(all["vpn_username"], "user");
  // 1,900,000,000 seconds is 17:46:40 on that day; the remaining 123 milliseconds must not be lost
  // in the text.
  EXPECT_EQ(all["owner_session_expires_at"], "2030-03-17T17:46:40.123Z");
  runTask(store.clearAll());
  EXPECT_EQ(runTask(store.backend().readAll()).dump(), R"({"stable_device_id":"dev"})");
}

TEST_F(CredentialStoreTest, TypedReadersFollowTheirTextRules) {
  SecureCredentialStore store(makeBackend());
  EXPECT_FALSE(runTask(store.getIsPrimaryVpnProfile()));
  EXPECT_FALSE(runTask(store.getManageVpnProfiles()));
  // A blank name and an empty e-mail leave nothing to save, so not even an empty data file may
  // appear.
  runTask(store.saveVpnUsernameHint("   ", std::string()));
  EXPECT_FALSE(fileExists(dataPath()));

  // Generic writes bypass the typed setters and can leave text those would not produce. "TRUE" is
  // not taken for true, "12x" is not read as 12, and a time that cannot be parsed gives no value.
  runTask(store.writeGeneric("manage_vpn_profiles", "TRUE"));
  runTask(store.writeGeneric("account_user_id", "12x"));
  runTask(store.writeGeneric("owner_session_expires_at", "not a time"));
  runTask(store.writeGeneric("is_primary_vpn_profile", "yes"));
  EXPECT_FALSE(runTask(store.getManageVpnProfiles()));
  EXPECT_FALSE(runTask(store.getAccountUserId()));
  EXPECT_FALSE(runTask(store.getOwnerSessionExpiresAt()));
  EXPECT_EQ(runTask(store.getIsPrimaryVpnProfile()), false);

  // The last three digits are microseconds. A text form cut to milliseconds would bring back
  // 1'900'000'000'123'000 and fail here.
  runTask(store.saveOwnerSessionExpiresAt(WallTime(std::chrono::microseconds(1'900'000'000'123'456))));
  auto end = runTask(store.getOwnerSessionExpiresAt());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->time_since_epoch().count(), 1'900'000'000'123'456);
}

TEST_F(CredentialStoreTest, OverlappingCyclesLoseNoUpdate) {
  SecureCredentialStore store(makeBackend(std::make_shared<FakeVault>()));
  int done = 0;
  // The lambda captures nothing and takes its pointers as parameters, because a coroutine copies
  // its parameters into its frame, while captures stay in the closure object.
  auto writeOne = [](SecureCredentialStore* s, int i, int* counter) -> Task<void> {
    co_await s->writeGeneric("k" + std::to_string(i), std::to_string(i));
    ++*counter;
  };
  // Every write reads the whole set, changes it and seals it again. If two such cycles overlapped,
  // the later one would write back an older copy and fewer than 12 keys would remain.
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

  // The child has its own memory but the same directory: its hook does not affect the parent,
  // while its file operations do.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends the process after the new bytes are written and before they take the old file's name.
    // _exit skips destructors, so the child does not delete the temporary directory that the
    // parent still needs.
    setBeforeRenameHookForTests([](const std::string&) { ::_exit(0); });
    spawn(store.saveVpnPassword("new-password"));
    ::_exit(3);  // the write must have reached the hook
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 comes from the hook and 3 from the line after spawn, so this proves that the write got as
  // far as the rename.
  EXPECT_EQ(WEXITSTATUS(status), 0);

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
  // The reopened store shares the vault, the one place where the key is.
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
  // A read is enough to move the key: the file's key opens the data, the open and empty vault
  // takes it, and the file goes.
  EXPECT_EQ(runTask(withKeyring.getSanctumToken()), "t2");
  EXPECT_FALSE(fileExists(keyPath()));
  ASSERT_EQ(vault->items.size(), 1u);
  EXPECT_EQ(fromBase64(vault->items.begin()->second), key);
}

TEST_F(CredentialStoreTest, WithoutAKeyringTheKeyFileIsTheFallback) {
  struct Case {
    const char* name;
    KeyVaultState reachable;
    bool refuseStore;
  };
  // In the last row the vault answers but does not keep the key. The backend has to heed the
  // result of store and write the key file, or the token would be sealed with a key held nowhere.
  for (Case c : {Case{"no keyring", KeyVaultState::unavailable, false},
                 Case{"keyring locked", KeyVaultState::locked, false},
                 Case{"no keyring created yet", KeyVaultState::noKeyring, false},
                 Case{"keyring refuses to store", KeyVaultState::found, true}}) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    auto vault = std::make_shared<FakeVault>();
    vault->reachable = c.reachable;
    vault->refuseStore = c.refuseStore;
    auto backend = makeBackend(vault);
    SecureCredentialStore store(backend);
    runTask(store.saveSanctumToken("t3"));
    EXPECT_EQ(backend->keyLocation(), LinuxFileCredentialBackend::KeyLocation::keyFile);
    EXPECT_EQ(modeOf(keyPath()), 0600);
    EXPECT_EQ(modeOf(dir() + "/private"), 0700);
    EXPECT_TRUE(vault->items.empty());
    // FakeVault counts a prompt for any store in the noKeyring state, so zero shows that the
    // backend does not try to store there without an attempt.
    EXPECT_EQ(vault->prompts, 0);
  }
}

TEST_F(CredentialStoreTest, ALockedKeyringIsAskedToUnlockOncePerAttemptAndOnlyThen) {
  // Sealed data whose key is in a locked keyring.
  struct Case {
    const char* name;
    bool attempt;
    bool accept;
  };
  for (Case c : {Case{"no attempt (a start before the window)", false, true},
                 Case{"attempt, the user unlocks", true, true}, Case{"attempt, the user declines", true, false}}) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    std::string key(32, 'q');
    sealRaw(key, R"({"sanctum_token":"kept"})");
    auto before = readFile(dataPath());
    auto vault = std::make_shared<FakeVault>();
    vault->items[dir()] = toBase64(key);
    vault->reachable = KeyVaultState::locked;
    vault->acceptPrompt = c.accept;
    SecureCredentialStore store(makeBackend(vault));
    {
      // Both holders end with this block. That closes the shared attempt, so the sign-in further
      // down starts a new one.
      std::optional<CredentialUnlockAttempt> attempt;
      if (c.attempt) attempt = store.openUnlockAttempt();
      // A second holder (the sign-in inside the first screen's choice)
      // shares the attempt.
      std::optional<CredentialUnlockAttempt> inner;
      if (c.attempt) inner = store.openUnlockAttempt();
      const bool opens = c.attempt && c.accept;
      // Three rounds within one attempt: a refusal has to be remembered until the attempt ends, or
      // each read and write would ask again.
      for (int i = 0; i < 3; ++i) {
        if (opens) {
          EXPECT_EQ(runTask(store.getSanctumToken()), "kept");
          runTask(store.saveUserEmail("me@example.test"));
        } else {
          EXPECT_THROW(runTask(store.getSanctumToken()), CredentialKeyError);
          EXPECT_THROW(runTask(store.saveUserEmail("me@example.test")), CredentialKeyError);
        }
      }
      EXPECT_EQ(vault->prompts, c.attempt ? 1 : 0) << "one prompt for the whole attempt, never a loop";
      // A refused prompt must not lead to a new key: the vault keeps its item, and no key file
      // appears beside it.
      EXPECT_EQ(fromBase64(vault->items[dir()]), key);
      EXPECT_FALSE(fileExists(keyPath()));
      if (!opens) {
        EXPECT_EQ(readFile(dataPath()), before);
      }
    }
    if (c.attempt && !c.accept) {
      // The next sign-in offers to unlock again; this time the user accepts.
      vault->acceptPrompt = true;
      auto again = store.openUnlockAttempt();
      EXPECT_EQ(runTask(store.getSanctumToken()), "kept");
      // The refusal ended with the first attempt, so the count goes from 1 to 2 and not further.
      EXPECT_EQ(vault->prompts, 2);
    }
    // Without an attempt nothing prompts, whatever the keyring's state.
    int prompts = vault->prompts;
    vault->reachable = KeyVaultState::locked;
    // The vault is locked again and the store is new, so the read has to fail instead of asking.
    SecureCredentialStore later(makeBackend(vault));
    EXPECT_THROW(runTask(later.getSanctumToken()), CredentialKeyError);
    EXPECT_EQ(vault->prompts, prompts);
  }
}

TEST_F(CredentialStoreTest, AWorkingKeyFileIsUsedQuietlyAndMovesOnlyIntoAnOpenKeyring) {
  struct Case {
    const char* name;
    KeyVaultState keyring;
    bool moves;
  };
  for (Case c : {Case{"keyring locked", KeyVaultState::locked, false},
                 Case{"no keyring created yet", KeyVaultState::noKeyring, false},
                 Case{"keyring does not answer", KeyVaultState::unavailable, false},
                 Case{"keyring open", KeyVaultState::found, true}}) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    std::string fileKey(32, 'f');
    writeRaw(keyPath(), fileKey);
    sealRaw(fileKey, R"({"sanctum_token":"on-disk"})");
    auto vault = std::make_shared<FakeVault>();
    vault->reachable = c.keyring;
    auto backend = makeBackend(vault);
    SecureCredentialStore store(backend);
    // Even inside the user's attempt: the data opens, so nothing is asked.
    auto attempt = store.openUnlockAttempt();
    EXPECT_EQ(runTask(store.getSanctumToken()), "on-disk");
    runTask(store.saveUserEmail("me@example.test"));
    EXPECT_EQ(vault->prompts, 0);
    EXPECT_EQ(fileExists(keyPath()), !c.moves);
    // In the noKeyring row a move would need a prompt even though an attempt is open. Moving is
    // therefore tied to a vault already open, and a key file that works is left in use otherwise.
    EXPECT_EQ(vault->items.count(dir()), c.moves ? 1u : 0u);
    EXPECT_EQ(backend->keyLocation(), c.moves ? LinuxFileCredentialBackend::KeyLocation::secretService
                                              : LinuxFileCredentialBackend::KeyLocation::keyFile);
  }
}

TEST_F(CredentialStoreTest, ANewKeyDuringTheUsersActionMayPromptOnceElseGoesToTheKeyFile) {
  // No data and no key anywhere: the first write makes the key.
  struct Case {
    const char* name;
    KeyVaultState keyring;
    bool attempt;
    bool accept;
    bool inKeyring;
    // Expected total over both writes of the row, not per write.
    int prompts;
  };
  for (Case c : {Case{"locked, no attempt", KeyVaultState::locked, false, true, false, 0},
                 Case{"locked, the user unlocks", KeyVaultState::locked, true, true, true, 1},
                 Case{"locked, the user declines", KeyVaultState::locked, true, false, false, 1},
                 Case{"no keyring yet, no attempt", KeyVaultState::noKeyring, false, true, false, 0},
                 Case{"no keyring yet, the user creates one", KeyVaultState::noKeyring, true, true, true, 1},
                 Case{"no keyring yet, the user declines", KeyVaultState::noKeyring, true, false, false, 1}}) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + dir() + "'").c_str());
    auto vault = std::make_shared<FakeVault>();
    vault->reachable = c.keyring;
    vault->acceptPrompt = c.accept;
    auto backend = makeBackend(vault);
    SecureCredentialStore store(backend);
    std::optional<CredentialUnlockAttempt> attempt;
    if (c.attempt) attempt = store.openUnlockAttempt();
    runTask(store.saveSanctumToken("new"));
    // The second write must find the key made by the first. After a refusal it must neither ask
    // again nor make another key.
    runTask(store.saveUserEmail("me@example.test"));
    EXPECT_EQ(vault->prompts, c.prompts);
    EXPECT_EQ(vault->items.count(dir()), c.inKeyring ? 1u : 0u);
    EXPECT_EQ(fileExists(keyPath()), !c.inKeyring);
    // The vault is left as the row ended. After a refusal it is still locked or missing, so the
    // key file alone has to open the data; after acceptance the vault supplies the key.
    SecureCredentialStore reopened(makeBackend(vault));
    EXPECT_EQ(runTask(reopened.getSanctumToken()), "new");
  }
}

TEST(CredentialStorePaths, EmptyXdgConfigHomeFallsBackToHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied at once, since setenv may invalidate what getenv returned. Afterwards the old pointers
  // serve just to tell whether a variable was set.
  std::string savedXdg = oldXdg ? oldXdg : "";
  std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty value counts as unset; taken literally, it would give a path starting at the root.
  EXPECT_EQ(LinuxFileCredentialBackend::defaultConfigDir(), "/home/someone/.config/com.nelvovpn.desktop");
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(LinuxFileCredentialBackend::defaultConfigDir(), "/x/cfg/com.nelvovpn.desktop");
  // A variable that was unset is unset again and not made empty, so the tests that follow see the
  // environment they started with.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace

}  // namespace nelvo

// A program saving tunnel sessions is killed (SIGKILL) at random moments of
// a save it has started;
// after every kill the stored session comes back with its own password,
// never with the password of another save. Records an older version saved
// key by key still load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/preferences.h"
#include "tests/fakes/reporting_child.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
using nelvo::test::TempDir;

namespace {

std::string sessionWriterProgram() {
  return (std::filesystem::path(platform::executableDir()) / "nelvo_tunnel_session_writer").string();
}

AuthData generation(long n) {
  const std::string id = std::to_string(n);
  AuthData data;
  data.user.id = id;
  data.user.username = "user-" + id;
  data.password = "pw-" + id;
  data.configToken = "cfg-" + id;
  return data;
}

class TunnelSessionStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Preferences::useFile(tmp.file("prefs.json")); }
  void TearDown() override { platform::Preferences::useFile(std::nullopt); }
  std::unique_ptr<SecureCredentialStore> open() {
    return std::make_unique<SecureCredentialStore>(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
  }
  TempDir tmp;
  const std::string dir = tmp.path() + "/config/com.nelvovpn.desktop";
  TunnelSessionStorage storage{platform::Preferences::instance()};
};

TEST_F(TunnelSessionStorageTest, EveryLoadAfterAKillGivesOneSessionWithItsOwnPassword) {
  ASSERT_TRUE(std::filesystem::exists(sessionWriterProgram())) << sessionWriterProgram();
  platform::runTask(storage.persist(*open(), generation(0)));
  std::mt19937 random(std::random_device{}());
  long last = 0;
  int mixed = 0;
  constexpr int kKills = 120;
  for (int round = 0; round < kKills; ++round) {
    const test::KilledWrite killed =
        test::killInsideAWrite(sessionWriterProgram(), {dir, std::to_string(last + 1)}, random);
    ASSERT_TRUE(killed.wrote) << "round " << round << ": the writer ended before saving a session";
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "round " << round;
    const long reported = killed.reported;

    auto store = open();
    TunnelSessionStorage::Loaded loaded = platform::runTask(storage.loadRaw(*store));
    ASSERT_TRUE(loaded.session) << "round " << round;
    const std::string& name = loaded.session->user.username;
    ASSERT_EQ(name.rfind("user-", 0), 0u) << name;
    const long n = std::stol(name.substr(5));
    SCOPED_TRACE("round " + std::to_string(round) + ", session " + std::to_string(n));
    if (loaded.session->password != "pw-" + std::to_string(n)) ++mixed;
    EXPECT_EQ(loaded.session->user.id, std::to_string(n));
    EXPECT_EQ(loaded.session->configToken, "cfg-" + std::to_string(n));
    EXPECT_FALSE(loaded.hadLegacyPassword);
    // A session the writer reported saved survives the kill: that one or a
    // newer one, never an older one.
    ASSERT_GE(n, reported);
    ASSERT_GE(n, last);
    last = n;
  }
  EXPECT_EQ(mixed, 0) << "of " << kKills << " kills";
}

TEST_F(TunnelSessionStorageTest, ARecordSavedKeyByKeyByAnOlderVersionStillLoads) {
  auto store = open();
  platform::runTask(store->saveTunnelSessionJson(TunnelSessionStorage::storedForm(generation(7)).dump()));
  platform::runTask(store->saveVpnUsernameHint("user-7"));
  platform::runTask(store->saveVpnPassword("pw-7"));
  auto loaded = platform::runTask(storage.loadRaw(*store));
  ASSERT_TRUE(loaded.session);
  EXPECT_EQ(loaded.session->user.username, "user-7");
  EXPECT_EQ(loaded.session->password, "pw-7");
  EXPECT_EQ(loaded.session->configToken, "cfg-7");
}

// A sign-in as another user replaces the stored user name and password; the
// older session record must not take that user's password.
TEST_F(TunnelSessionStorageTest, APasswordSavedForAnotherUserIsNotTheSessionsPassword) {
  auto store = open();
  platform::runTask(storage.persist(*store, generation(3)));
  platform::runTask(store->saveVpnCredentials("4@example.test", "pw-4", "user-4"));
  auto loaded = platform::runTask(storage.loadRaw(*store));
  ASSERT_TRUE(loaded.session);
  EXPECT_EQ(loaded.session->user.username, "user-3");
  EXPECT_EQ(loaded.session->password, "");
}

}  // namespace

}  // namespace nelvo

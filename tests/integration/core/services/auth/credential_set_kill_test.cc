// A program writing VPN credential sets is killed (SIGKILL) at random moments
// of a write it has started; after every kill the store holds one whole set,
// never parts of two, and never one older than the program said it had stored.
#include <fcntl.h>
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
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "tests/fakes/reporting_child.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
using nelvo::test::TempDir;

namespace {

std::string credentialWriterProgram() {
  return (std::filesystem::path(platform::executableDir()) / "nelvo_credential_set_writer").string();
}

TEST(CredentialSetKillTest, EveryReadAfterAKillGivesOneWholeSet) {
  ASSERT_TRUE(std::filesystem::exists(credentialWriterProgram())) << credentialWriterProgram();
  TempDir tmp;
  const std::string dir = tmp.path() + "/config/com.nelvovpn.desktop";
  {
    SecureCredentialStore seed(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
    platform::runTask(seed.saveVpnCredentials("0@example.test", "pw-0", "user-0"));
  }
  std::mt19937 random(std::random_device{}());
  long last = 0;
  constexpr int kKills = 100;
  for (int round = 0; round < kKills; ++round) {
    const test::KilledWrite killed =
        test::killInsideAWrite(credentialWriterProgram(), {dir, std::to_string(last + 1)}, random);
    ASSERT_TRUE(killed.wrote) << "round " << round << ": the writer ended before storing a set";
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "round " << round;
    const long reported = killed.reported;

    SecureCredentialStore store(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
    auto all = platform::runTask(store.backend().readAll());
    ASSERT_TRUE(all.contains("vpn_username")) << "round " << round;
    std::string name = all["vpn_username"].get<std::string>();
    ASSERT_EQ(name.rfind("user-", 0), 0u) << name;
    long n = std::stol(name.substr(5));
    SCOPED_TRACE("round " + std::to_string(round) + ", set " + std::to_string(n));
    ASSERT_EQ(all["vpn_password"], "pw-" + std::to_string(n));
    ASSERT_EQ(all["user_email"], std::to_string(n) + "@example.test");
    ASSERT_EQ(all.size(), 3u);
    // A set the writer reported stored survives the kill: the one it was
    // writing, or a newer one, never an older one.
    ASSERT_GE(n, reported);
    ASSERT_GE(n, last);
    last = n;
    // An interrupted write leaves no temporary file once the store was opened.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace

}  // namespace nelvo

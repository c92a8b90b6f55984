// A program writing VPN credential sets is killed (SIGKILL) at random moments;
// after every kill the store holds one whole set, never parts of two.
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
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/ready_child.h"

using namespace nelvo;
using nelvo::test::TempDir;

namespace {

std::string writerProgram() {
  return (std::filesystem::path(platform::executableDir()) / "nelvo_credential_set_writer").string();
}

pid_t startWriter(const std::string& dir, long first) { return test::startReadyChild(writerProgram(), {dir, std::to_string(first)}); }

TEST(CredentialSetKillTest, EveryReadAfterAKillGivesOneWholeSet) {
  ASSERT_TRUE(std::filesystem::exists(writerProgram())) << writerProgram();
  TempDir tmp;
  const std::string dir = tmp.path() + "/config/com.nelvovpn.desktop";
  {
    SecureCredentialStore seed(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
    platform::runTask(seed.saveVpnCredentials("0@example.test", "pw-0", "user-0"));
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 6000);
  long last = 0;
  int advanced = 0;
  constexpr int kKills = 220;
  for (int round = 0; round < kKills; ++round) {
    pid_t writer = startWriter(dir, last + 1);
    ASSERT_GT(writer, 0) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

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
    // The old set or a newer one, never an older one.
    ASSERT_GE(n, last);
    if (n > last) ++advanced;
    last = n;
    // An interrupted write leaves no temporary file once the store was opened.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
  // The kills landed while sets were being written, not only before.
  EXPECT_GT(advanced, kKills / 10);
}

}  // namespace

// A program caching configurations and the server list is killed (SIGKILL) at
// random moments; every restart finds each entry whole and matching its hash,
// or absent, and no preference file set aside as unreadable.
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

#include "app_services.h"
#include "core/services/cache/config_cache_policy.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/ready_child.h"

namespace nelvo {
using namespace nelvo::platform;
namespace fs = std::filesystem;

namespace {

// Twenty rounds share one directory. Each starts a writer child, kills it after a random delay,
// then opens the cache in this process over the files left behind and checks every configuration
// entry and the server list. As the directory is kept between rounds, later writers and readers
// also work on the remains of earlier kills. The process-wide overrides are set and undone within
// each round, and the counters tell at the end whether any entries were examined at all.
std::string writerProgram() { return (fs::path(executableDir()) / "nelvo_catalogue_cache_writer").string(); }

pid_t startWriter(const std::string& dir, unsigned seed) { return test::startReadyChild(writerProgram(), {dir, std::to_string(seed)}); }

}  // namespace

TEST(CatalogueCacheKillTest, EveryRestartFindsWholeEntriesOrNone) {
  ASSERT_TRUE(fs::exists(writerProgram())) << writerProgram();
  test::TempDir tmp;
  std::mt19937 rng(std::random_device{}());
  std::size_t entriesSeen = 0;
  std::size_t listsSeen = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = startWriter(tmp.path(), rng());
    ASSERT_GT(pid, 0);
    // The delay is 0 to 149 ms, so a kill can land at once or well into the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 150));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child must be reaped before its files are read. The signal check then fails the round if
    // the writer had ended by itself, because nothing would have been interrupted.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    UserDirs::setOverrideRoot(tmp.path() + "/root");
    Preferences::useFile(tmp.path() + "/prefs.json");
    // A new process over the files the writer left.
    auto before = AppServices::install(std::make_unique<AppServices>());
    runTask(AppServices::current().configCache().start());
    auto& configs = AppServices::current().configCache();
    EXPECT_FALSE(Preferences::instance().lastCorruptBackup());
    EXPECT_FALSE(configs.cacheStore().lastCorruptBackup());
    for (int n = 1; n <= 40; ++n) {
      const std::string id = "srv-" + std::to_string(n);
      auto text = runTask(configs.readConfigContent(id));
      if (!text) continue;
      ++entriesSeen;
      // The trailing space keeps ids apart: the marker for srv-1 is not found in text that ends
      // with the one for srv-10.
      const std::string marker = "\n# end " + id + " ";
      ASSERT_NE(text->find(marker), std::string::npos) << id << " holds another server's text";
      EXPECT_EQ(text->back(), '\n') << id << " is cut short";
      EXPECT_EQ(configs.metadataFor(id)->customText("contentHash"), ConfigCachePolicy::contentHash(*text));
    }
    Preferences listFile(UserDirs::cache() + "/server_list_cache_preferences.json");
    EXPECT_FALSE(listFile.lastCorruptBackup());
    // A missing list file is accepted. A truncated one makes the parse throw, which fails the
    // test.
    if (auto stored = readFile(UserDirs::cache() + "/server_list_cache_server_list.entry.json")) {
      auto envelope = nlohmann::json::parse(*stored);
      EXPECT_EQ(envelope["count"], 40);
      EXPECT_EQ(envelope["servers"].size(), 40u);
      ++listsSeen;
    }
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
      EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
    // The services that were installed before the round come back first, then the path overrides
    // are dropped.
    AppServices::install(std::move(before));
    StandardizedConfigCacheService::clearAllConfigIssues();
    Preferences::useFile(std::nullopt);
    UserDirs::setOverrideRoot(std::nullopt);
  }
  // Absent entries pass the loop above, so without these totals a run that never found anything
  // would pass too.
  EXPECT_GT(entriesSeen, 0u);
  EXPECT_GT(listsSeen, 0u);
}

}  // namespace nelvo

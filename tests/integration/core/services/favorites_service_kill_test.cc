// A program killed (SIGKILL) after a favourite toggle and before its flush:
// the next start sends that toggle.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/io/environment.h"
#include "tests/integration/core/services/favorites_env.h"
#include "tests/fakes/ready_child.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
namespace fs = std::filesystem;

namespace {

std::string toggleWriterProgram() { return (fs::path(executableDir()) / "nelvo_favorites_toggle_writer").string(); }

// Starts the program and waits for its byte; -1 when it never sent it.
pid_t startToggleWriter(const std::string& dir, const std::string& id) { return test::startReadyChild(toggleWriterProgram(), {dir, id}); }

}  // namespace

TEST(FavoritesKillTest, AToggleKilledBeforeItsFlushIsSentAtTheNextStart) {
  ASSERT_TRUE(fs::exists(toggleWriterProgram())) << toggleWriterProgram();
  ScopedVirtualClock clock;
  FakeNelvoService service;
  FavoritesEnv env{service};
  env.favorites->ids = {"srv-old"};
  pid_t pid = startToggleWriter(env.tmp.path(), "srv-new");
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  env.restart();
  env.start();
  ASSERT_TRUE(runLoopUntil([&] { return !service.requests("PATCH", FavoritesApiFixtures::kPath).empty(); }));
  auto patch = service.requests("PATCH", FavoritesApiFixtures::kPath)[0];
  EXPECT_EQ(patch.json()->at("operations"), nlohmann::json::parse(R"([{"op":"add","server_id":"srv-new"}])"));
  ASSERT_TRUE(runLoopUntil([&] { return env.favs().pendingOperations().empty(); }));
  EXPECT_EQ(env.favorites->ids, (std::vector<std::string>{"srv-old", "srv-new"}));
  EXPECT_EQ(env.stored(), (std::vector<std::string>{"srv-old", "srv-new"}));
}

}  // namespace nelvo

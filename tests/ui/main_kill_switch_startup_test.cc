// The real program's start-up step for leftover kill-switch rules on a
// machine where the helper was never installed: no authorisation prompt and
// no sudo, only one log line. Stand-ins for sudo and pkexec on PATH record
// every call; the developer switches that keep the prompt away are unset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(KillSwitchStartup, WithoutTheInstalledHelperNoPromptAndNoSudoRun) {
  if (fs::exists("/usr/local/bin/nelvo-ks-helper"))
    GTEST_SKIP() << "the kill-switch helper is installed on this machine";
  TempDir dir;
  const std::string bin = dir.path() + "/bin", calls = dir.path() + "/calls";
  fs::create_directories(bin);
  for (const char* name : {"sudo", "pkexec"}) {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> " << calls << "\nexit 1\n";
    ::chmod(path.c_str(), 0755);
  }
  const char* path = std::getenv("PATH");
  ChildProcess app({programPath()}, {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"G_MESSAGES_DEBUG", "nelvo"}},
                   {"NELVO_SKIP_PKEXEC", "NELVO_KS_SKIP_INSTALL", "NELVO_PREFER_SUDO"});
  const std::string line =
      "Linux KS: helper not installed at /usr/local/bin/nelvo-ks-helper; no kill-switch rules to remove";
  ASSERT_TRUE(waitFor([&] { return app.output().find(line) != std::string::npos; }, 30000)) << app.output();
  // Whatever else the start does in the next moments runs no prompt either.
  waitFor([] { return false; }, 1500);
  const std::string out = app.output();
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  EXPECT_FALSE(fs::exists(calls)) << readFile(calls);
  EXPECT_EQ(out.find("Linux KS apply"), std::string::npos) << out;
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace nelvo::testing

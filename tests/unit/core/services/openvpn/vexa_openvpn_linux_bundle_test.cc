// Preparing the openvpn program: staging, capabilities and its environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/openvpn/openvpn_state_error.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/unit/core/services/openvpn/program_search_support.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;
using test::writeProgram;

// The bundle directory is the folder that holds the program, whether or not it is named
// openvpn_binaries. A path with no program behind it gives no directory instead of a guess.
TEST(OpenVpnStaging, SourceDirectory) {
  TempDir tree;
  const std::string bundled = writeProgram(tree, "app/openvpn_binaries/openvpn");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(bundled), tree.path() + "/app/openvpn_binaries");
  const std::string beside = writeProgram(tree, "other/openvpn");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(beside), tree.path() + "/other");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(tree.path() + "/nothing/ovpn"), std::nullopt);
}
// Stands in for the system tools by replacing the shared command runner, so no real getcap,
// setcap, pkexec or sudo is started through it. The installed lambda captures this, so the object
// must stay where it was built, and its destructor has to remove the runner before later tests use
// it.
struct FakeTools {
  std::vector<std::string> calls;
  std::map<std::string, std::vector<int>> exits;  // per tool: exit codes in order (last one repeats)
  bool capable = false;                            // what getcap reports
  bool grantOnSuccess = true;                      // a successful setcap makes getcap report the capability

  FakeTools() {
    AppServices::current().engine.systemCommandRunner = [this](std::vector<std::string> argv) { return run(argv); };
    // Forces the unprivileged path, so the results are the same when the suite itself runs as
    // root.
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(false);
  }
  ~FakeTools() {
    AppServices::current().engine.systemCommandRunner = nullptr;
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::nullopt);
  }
  // Takes the next scripted exit code for a tool. With {1, 0} the calls return 1, 0, 0 and so on;
  // a tool without a script returns 0, so success is the default.
  int next(const std::string& tool) {
    auto& v = exits[tool];
    if (v.empty()) return 0;
    int code = v.front();
    // The last code stays in the list, which is what makes it repeat.
    if (v.size() > 1) v.erase(v.begin());
    return code;
  }
  platform::Task<platform::ProcessResult> run(const std::vector<std::string>& argv) {
    std::string line;
    // Shortens only the program, and only when it is an absolute path, so expectations don't
    // depend on where a tool is installed. Arguments keep their full paths: a call of
    // /usr/bin/pkexec with /usr/sbin/setcap is recorded as "pkexec /usr/sbin/setcap".
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + (a.front() == '/' && &a == &argv[0] ? fs::path(a).filename().string() : a);
    calls.push_back(line);
    const std::string tool = fs::path(argv[0]).filename().string();
    platform::ProcessResult r;
    // getcap answers from the capable flag and returns before the scripted codes are used, so an
    // entry for it in exits has no effect.
    if (tool == "getcap") {
      r.stdoutText = capable ? argv[1] + " cap_net_admin=ep\n" : "";
      return platform::ready(r);
    }
    // "sudo -n true" gets its own key, so a test can let the probe fail or succeed independently
    // of the sudo call that runs setcap.
    r.exitCode = next(tool == "sudo" && argv.size() > 2 && argv[2] == "true" ? "sudo-probe" : tool);
    if (r.exitCode == 0 && grantOnSuccess) capable = true;
    if (r.exitCode != 0) r.stderrText = "refused";
    return platform::ready(r);
  }
};

TEST(OpenVpnCapability, ProgramThatHoldsItNeverPrompts) {
  FakeTools tools;
  tools.capable = true;
  auto cmd = platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({"--config", "x"}, "/opt/ovpn/openvpn"));
  EXPECT_EQ(cmd.executable, "/opt/ovpn/openvpn");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"--config", "x"}));
  EXPECT_EQ(VexaOpenVpnLinuxBundle::launchModeName(cmd.mode), "direct");
  // rfind with position 0 matches only at the start, so this requires each recorded call to be a
  // getcap query.
  for (const auto& c : tools.calls) EXPECT_EQ(c.rfind("getcap", 0), 0u) << c;
}

TEST(OpenVpnCapability, GrantedThroughTheAuthorisationPrompt) {
  FakeTools tools;
  auto cmd = platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({}, "/opt/ovpn/openvpn"));
  EXPECT_EQ(cmd.executable, "/opt/ovpn/openvpn");
  const std::string getcap = "getcap /opt/ovpn/openvpn";
  // The list is exact, so it also fixes how often getcap is asked: twice before the prompt and
  // twice after it. The later queries see the capability because the fake pkexec succeeded and set
  // the flag.
  EXPECT_EQ(tools.calls, (std::vector<std::string>{getcap, getcap,
                                                   "pkexec /usr/sbin/setcap cap_net_admin+ep /opt/ovpn/openvpn",
                                                   getcap, getcap}));
}

TEST(OpenVpnCapability, RefusedPromptReportsMissingPermissions) {
  FakeTools tools;
  // A non-zero code leaves capable false, so the capability is still absent after the prompt.
  tools.exits["pkexec"] = {126};
  ScopedEnv home("HOME", std::nullopt);  // no per-user staging place
  try {
    platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({}, "/opt/ovpn/openvpn"));
    // Reached only if nothing was thrown; without it the test would pass when the error is
    // missing.
    FAIL() << "expected the missing-permissions error";
  } catch (const OpenVpnStateError& e) {
    // The message must carry the path that was passed in, since the user is meant to paste the
    // command as it stands.
    EXPECT_EQ(std::string(e.what()),
              "OpenVPN is missing network permissions. Reinstall NelvoVPN or run: sudo setcap cap_net_admin+ep "
              "/opt/ovpn/openvpn");
  }
}

TEST(OpenVpnCapability, GrantOrderSetcapThenPromptThenPasswordlessSudo) {
  {
    FakeTools tools;
    // Direct setcap and the prompt both fail here, so the chain runs through to sudo. Each step is
    // tried only after the one before it has failed.
    tools.exits = {{"setcap", {1}}, {"pkexec", {126}}, {"sudo-probe", {0}}, {"sudo", {0}}};
    platform::runTask(VexaOpenVpnLinuxBundle::_tryApplyCapabilities("/s/openvpn"));
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"getcap /s/openvpn", "setcap cap_net_admin+ep /s/openvpn",
                                                     "pkexec /usr/sbin/setcap cap_net_admin+ep /s/openvpn",
                                                     "sudo -n true", "sudo -n /usr/sbin/setcap cap_net_admin+ep /s/openvpn"}));
  }
  {
    FakeTools tools;
    tools.exits = {{"setcap", {1}}, {"pkexec", {126}}, {"sudo-probe", {1}}};
    platform::runTask(VexaOpenVpnLinuxBundle::_tryApplyCapabilities("/s/openvpn"));
    // A failed probe ends the chain: sudo setcap is not attempted when sudo would need a password.
    EXPECT_EQ(tools.calls.back(), "sudo -n true");
  }
  {
    FakeTools tools;
    tools.capable = true;
    platform::runTask(VexaOpenVpnLinuxBundle::_tryApplyCapabilities("/s/openvpn"));
    // A program that already holds the capability costs one query and no attempt to grant it.
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"getcap /s/openvpn"}));
  }
}

TEST(OpenVpnCapability, RootNeedsNoCapability) {
  FakeTools tools;
  VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);
  auto cmd = platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({"a"}, "/opt/ovpn/openvpn"));
  EXPECT_EQ(cmd.executable, "/opt/ovpn/openvpn");
  // Not even getcap may run for root.
  EXPECT_TRUE(tools.calls.empty());
}

TEST(OpenVpnStaging, CopiesOnceAndDoesNotAskAgain) {
  TempDir src, home;
  // The three files show what staging selects: the program and its shared library are copied, the
  // text file is left behind.
  const std::string program = writeProgram(src, "openvpn_binaries/openvpn", "program");
  writeProgram(src, "openvpn_binaries/liblzo2.so.2", "lib");
  writeProgram(src, "openvpn_binaries/readme.txt", "not copied");
  ScopedEnv appimage("APPIMAGE", "");
  ScopedEnv h("HOME", home.path());
  EXPECT_TRUE(VexaOpenVpnLinuxBundle::shouldStageToUserLocal());
  FakeTools tools;
  platform::runTask(VexaOpenVpnLinuxBundle::stageBundleToUserLocal(program, false));
  const std::string staged = home.path() + "/.local/nelvo/openvpn";
  EXPECT_EQ(VexaOpenVpnLinuxBundle::stagedBinaryPath(), staged);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(home.path() + "/.local/nelvo/liblzo2.so.2"));
  EXPECT_FALSE(fs::exists(home.path() + "/.local/nelvo/readme.txt"));
  EXPECT_TRUE(tools.capable);  // granted after the fresh copy
  // Forgets the calls of the first staging, so the check below covers the second one alone.
  tools.calls.clear();
  platform::runTask(VexaOpenVpnLinuxBundle::stageBundleToUserLocal(program, false));
  // With the copy in place and the capability present, the second staging only queries the staged
  // file. A repeated grant would mean another authorisation prompt for the user.
  EXPECT_EQ(tools.calls, (std::vector<std::string>{"getcap " + staged}));
}

TEST(OpenVpnChildEnvironment, LibrarySearchPathOnlyForABundleWithLibraries) {
  TempDir plain, bundled;
  const std::string alone = writeProgram(plain, "openvpn_binaries/openvpn");
  const std::string withLibs = writeProgram(bundled, "openvpn_binaries/openvpn");
  writeProgram(bundled, "openvpn_binaries/libssl.so.3", "lib");
  const std::string dir = fs::path(withLibs).parent_path().string();
  // No library lies beside this program, so the child's environment gets no additions.
  EXPECT_TRUE(VexaOpenVpnLinuxBundle::processEnvironmentFor(alone).empty());
  {
    ScopedEnv ld("LD_LIBRARY_PATH", "");
    EXPECT_EQ(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs),
              (platform::EnvVars{{"LD_LIBRARY_PATH", dir}}));
  }
  {
    ScopedEnv ld("LD_LIBRARY_PATH", "/usr/local/lib");
    // The bundle directory goes in front, so its libraries are found before those on the inherited
    // path, which is kept.
    EXPECT_EQ(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs),
              (platform::EnvVars{{"LD_LIBRARY_PATH", dir + ":/usr/local/lib"}}));
  }
  // A program with file capabilities never gets a library search path.
  if (::geteuid() == 0 && std::system(("setcap cap_net_admin+ep " + withLibs + " 2>/dev/null").c_str()) == 0) {
    // Checked only when the suite runs as root and the real setcap succeeds; otherwise the block
    // is skipped silently. The Linux loader ignores LD_LIBRARY_PATH for a program that gains
    // capabilities from its file, so setting it would not help.
    EXPECT_TRUE(VexaOpenVpnLinuxBundle::hasFileCapabilities(withLibs));
    EXPECT_TRUE(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs).empty());
  }
}

}  // namespace
}  // namespace nelvo

// Finding and preparing the openvpn program, and the profile directory.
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

#include "core/services/openvpn/binary_locator.h"
#include "core/services/openvpn/openvpn_state_error.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/utils/dev_trace.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Writes an executable file (a shell script by default) below `dir`.
std::string writeProgram(const TempDir& dir, const std::string& rel, const std::string& content = "#!/bin/sh\n") {
  fs::path p = fs::path(dir.path()) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
  ::chmod(p.c_str(), 0755);
  return p.string();
}

// Restores the environment variable and the working directory a test changes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

struct TraceCapture {
  std::vector<std::string> lines;
  TraceCapture() {
    setDevTraceSink([this](const std::string& source, const std::string& line) {
      if (source == "VexaOpenVpnBinaryResolver") lines.push_back(line);
    });
  }
  ~TraceCapture() { setDevTraceSink(nullptr); }
};

const char* kNotFoundPrefix =
    "Bundled OpenVPN binary not found. Run build_scripts/linux/bundle_openvpn_libs.sh and rebuild, or place "
    "linux/runner/openvpn_binaries/openvpn in the repo. Searched: ";

TEST(OpenVpnProgramSearch, FindsTheBundledCopyInABuildOrInstallTree) {
  for (const char* layout : {"build/bin", "install/bin"}) {
    SCOPED_TRACE(layout);
    TempDir tree;
    const std::string exeDir = tree.path() + "/" + layout;
    const std::string program = writeProgram(tree, std::string(layout) + "/openvpn_binaries/openvpn");
    writeProgram(tree, std::string(layout) + "/openvpn");  // later candidate: never reached
    TraceCapture trace;
    EXPECT_EQ(VexaOpenVpnBinaryResolver::_findLinuxOpenVpn(exeDir, std::nullopt, false), program);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"Linux OpenVPN search order:", "1. OK " + program,
                                                     "Found OpenVPN binary: " + program}));
  }
}

TEST(OpenVpnProgramSearch, TheRealBuildTreeHoldsTheProgram) {
  // The build places Debian's openvpn beside the launcher: <build>/bin/openvpn_binaries/openvpn.
  const fs::path bin = fs::path(platform::executableDir()).parent_path() / "bin";
  if (!fs::exists(bin / "openvpn_binaries" / "openvpn")) GTEST_SKIP() << "not run from a build tree with the program";
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(bin.string());
  TempDir home;
  platform::UserDirs::setOverrideRoot(home.path());
  auto paths = platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths());
  platform::UserDirs::setOverrideRoot(std::nullopt);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
  EXPECT_EQ(paths.openVpnPath, (bin / "openvpn_binaries" / "openvpn").string());
  EXPECT_EQ(fs::path(paths.profileDir).filename(), "nelvovpn_profiles");
}

TEST(OpenVpnProgramSearch, WorkingDirectoryIsSearchedOnlyBehindTheDeveloperSwitch) {
  TempDir exe, work;
  writeProgram(work, "linux/runner/CMakeLists.txt", "project(x)\n");
  const std::string planted = writeProgram(work, "linux/runner/openvpn_binaries/openvpn");
  writeProgram(work, "openvpn");
  ScopedCwd cwd(work.path());
  const std::string exeDir = exe.path() + "/bin";
  fs::create_directories(exeDir);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(exeDir);
  {
    ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, std::nullopt);
    try {
      platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths());
      FAIL() << "the planted program was taken";
    } catch (const OpenVpnStateError& e) {
      EXPECT_EQ(std::string(e.what()),
                kNotFoundPrefix + exeDir + "/openvpn_binaries/openvpn, " + exeDir + "/openvpn");
    }
  }
  {
    ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, "0");
    EXPECT_THROW(platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths()), OpenVpnStateError);
  }
  {
    ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, "1");
    TempDir home;
    platform::UserDirs::setOverrideRoot(home.path());
    auto paths = platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths());
    platform::UserDirs::setOverrideRoot(std::nullopt);
    EXPECT_EQ(fs::canonical(paths.openVpnPath), fs::canonical(planted));
  }
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
}

TEST(OpenVpnProgramSearch, CandidateLists) {
  const auto installed = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", "/src/nelvo", false);
  EXPECT_EQ(installed, (std::vector<std::string>{"/opt/nelvo/bin/openvpn_binaries/openvpn", "/opt/nelvo/bin/openvpn"}));
  const auto devNoRoot = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", std::nullopt, true);
  EXPECT_EQ(devNoRoot, (std::vector<std::string>{"/opt/nelvo/bin/openvpn_binaries/openvpn", "/opt/nelvo/bin/openvpn",
                                                 "/opt/nelvo-linux-client/bin/openvpn"}));
  const auto dev = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", "/src/nelvo", true);
  ASSERT_EQ(dev.size(), 7u);
  EXPECT_EQ(dev[2], "/src/nelvo/build/linux/x64/debug/bundle/openvpn_binaries/openvpn");
  EXPECT_EQ(dev[4], "/src/nelvo/build/linux/x64/release/bundle/openvpn_binaries/openvpn");
  EXPECT_EQ(dev[5], "/src/nelvo/linux/runner/openvpn_binaries/openvpn");
}

TEST(OpenVpnProgramSearch, AdapterToolIsSearchedBesideTheExecutableOnly) {
  EXPECT_EQ(BinaryLocator::tapctlCandidates("/opt/nelvo/bin", "/home/u", false),
            (std::vector<std::string>{"/opt/nelvo/bin/nelvo-drivers/tapctl.exe", "/opt/nelvo/bin/tapctl.exe"}));
  const auto dev = BinaryLocator::tapctlCandidates("/opt/nelvo/bin", "/home/u", true);
  ASSERT_EQ(dev.size(), 16u);
  EXPECT_EQ(dev[2], "/home/u/nelvo-drivers/tapctl.exe");
  EXPECT_EQ(dev[15], "C:\\Program Files (x86)\\OpenVPN\\bin\\tapctl.exe");
  // A tool planted in the working directory is not found.
  TempDir work;
  writeProgram(work, "nelvo-drivers/tapctl.exe");
  ScopedCwd cwd(work.path());
  ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, std::nullopt);
  TempDir exe;
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(exe.path());
  EXPECT_EQ(platform::runTask(BinaryLocator::findTapctlBinary()), std::nullopt);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
}

TEST(OpenVpnStaging, SourceDirectory) {
  TempDir tree;
  const std::string bundled = writeProgram(tree, "app/openvpn_binaries/openvpn");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(bundled), tree.path() + "/app/openvpn_binaries");
  const std::string beside = writeProgram(tree, "other/openvpn");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(beside), tree.path() + "/other");
  EXPECT_EQ(VexaOpenVpnLinuxBundle::sourceBundleDirectory(tree.path() + "/nothing/ovpn"), std::nullopt);
}

TEST(OpenVpnProfileDirectory, CreatedPrivateAndLegacyDirectoriesPurged) {
  TempDir root;
  platform::UserDirs::setOverrideRoot(root.path());
  const std::string temp = platform::UserDirs::temp();
  fs::create_directories(temp + "/nelvovpn_profiles/old");
  std::ofstream(temp + "/nelvovpn_profiles/old/x-auth.txt") << "secret";
  fs::create_directories(temp + "/nelvo_vpn_profiles");
  // A pre-existing directory with wide rights is narrowed.
  const std::string expected = platform::UserDirs::applicationSupport() + "/nelvovpn_profiles";
  fs::create_directories(expected);
  ::chmod(expected.c_str(), 0755);
  const std::string dir = platform::runTask(VexaOpenVpnBinaryResolver::resolveProfileDirectory());
  platform::UserDirs::setOverrideRoot(std::nullopt);
  EXPECT_EQ(dir, expected);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(temp + "/nelvovpn_profiles"));
  EXPECT_FALSE(fs::exists(temp + "/nelvo_vpn_profiles"));
}

TEST(OpenVpnProfileDirectory, LegacyPathThatIsNotOurDirectoryIsLeftAlone) {
  TempDir root, outside;
  platform::UserDirs::setOverrideRoot(root.path());
  const std::string temp = platform::UserDirs::temp();
  std::ofstream(outside.path() + "/keep") << "x";
  fs::create_directory_symlink(outside.path(), temp + "/nelvovpn_profiles");
  const std::string dir = platform::runTask(VexaOpenVpnBinaryResolver::resolveProfileDirectory());
  platform::UserDirs::setOverrideRoot(std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::exists(outside.path() + "/keep"));
}

// Scripted system tools: answers by program name, records every call.
struct FakeTools {
  std::vector<std::string> calls;
  std::map<std::string, std::vector<int>> exits;  // per tool: exit codes in order (last one repeats)
  bool capable = false;                            // what getcap reports
  bool grantOnSuccess = true;                      // a successful setcap makes getcap report the capability

  FakeTools() {
    OpenVpnSystemCommands::setRunnerForTesting([this](std::vector<std::string> argv) { return run(argv); });
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(false);
  }
  ~FakeTools() {
    OpenVpnSystemCommands::setRunnerForTesting(nullptr);
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::nullopt);
  }
  int next(const std::string& tool) {
    auto& v = exits[tool];
    if (v.empty()) return 0;
    int code = v.front();
    if (v.size() > 1) v.erase(v.begin());
    return code;
  }
  platform::Task<platform::ProcessResult> run(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + (a.front() == '/' && &a == &argv[0] ? fs::path(a).filename().string() : a);
    calls.push_back(line);
    const std::string tool = fs::path(argv[0]).filename().string();
    platform::ProcessResult r;
    if (tool == "getcap") {
      r.stdoutText = capable ? argv[1] + " cap_net_admin=ep\n" : "";
      return platform::ready(r);
    }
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
  for (const auto& c : tools.calls) EXPECT_EQ(c.rfind("getcap", 0), 0u) << c;
}

TEST(OpenVpnCapability, GrantedThroughTheAuthorisationPrompt) {
  FakeTools tools;
  auto cmd = platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({}, "/opt/ovpn/openvpn"));
  EXPECT_EQ(cmd.executable, "/opt/ovpn/openvpn");
  const std::string getcap = "getcap /opt/ovpn/openvpn";
  EXPECT_EQ(tools.calls, (std::vector<std::string>{getcap, getcap,
                                                   "pkexec /usr/sbin/setcap cap_net_admin+ep /opt/ovpn/openvpn",
                                                   getcap, getcap}));
}

TEST(OpenVpnCapability, RefusedPromptReportsMissingPermissions) {
  FakeTools tools;
  tools.exits["pkexec"] = {126};
  ScopedEnv home("HOME", std::nullopt);  // no per-user staging place
  try {
    platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({}, "/opt/ovpn/openvpn"));
    FAIL() << "expected the missing-permissions error";
  } catch (const OpenVpnStateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "OpenVPN is missing network permissions. Reinstall NelvoVPN or run: sudo setcap cap_net_admin+ep "
              "/opt/ovpn/openvpn");
  }
}

TEST(OpenVpnCapability, GrantOrderSetcapThenPromptThenPasswordlessSudo) {
  {
    FakeTools tools;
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
    EXPECT_EQ(tools.calls.back(), "sudo -n true");
  }
  {
    FakeTools tools;
    tools.capable = true;
    platform::runTask(VexaOpenVpnLinuxBundle::_tryApplyCapabilities("/s/openvpn"));
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"getcap /s/openvpn"}));
  }
}

TEST(OpenVpnCapability, RootNeedsNoCapability) {
  FakeTools tools;
  VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);
  auto cmd = platform::runTask(VexaOpenVpnLinuxBundle::resolveLaunchCommand({"a"}, "/opt/ovpn/openvpn"));
  EXPECT_EQ(cmd.executable, "/opt/ovpn/openvpn");
  EXPECT_TRUE(tools.calls.empty());
}

TEST(OpenVpnStaging, CopiesOnceAndDoesNotAskAgain) {
  TempDir src, home;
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
  tools.calls.clear();
  platform::runTask(VexaOpenVpnLinuxBundle::stageBundleToUserLocal(program, false));
  EXPECT_EQ(tools.calls, (std::vector<std::string>{"getcap " + staged}));
}

TEST(OpenVpnChildEnvironment, LibrarySearchPathOnlyForABundleWithLibraries) {
  TempDir plain, bundled;
  const std::string alone = writeProgram(plain, "openvpn_binaries/openvpn");
  const std::string withLibs = writeProgram(bundled, "openvpn_binaries/openvpn");
  writeProgram(bundled, "openvpn_binaries/libssl.so.3", "lib");
  const std::string dir = fs::path(withLibs).parent_path().string();
  EXPECT_TRUE(VexaOpenVpnLinuxBundle::processEnvironmentFor(alone).empty());
  {
    ScopedEnv ld("LD_LIBRARY_PATH", "");
    EXPECT_EQ(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs),
              (platform::EnvVars{{"LD_LIBRARY_PATH", dir}}));
  }
  {
    ScopedEnv ld("LD_LIBRARY_PATH", "/usr/local/lib");
    EXPECT_EQ(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs),
              (platform::EnvVars{{"LD_LIBRARY_PATH", dir + ":/usr/local/lib"}}));
  }
  // A program with file capabilities never gets a library search path.
  if (::geteuid() == 0 && std::system(("setcap cap_net_admin+ep " + withLibs + " 2>/dev/null").c_str()) == 0) {
    EXPECT_TRUE(VexaOpenVpnLinuxBundle::hasFileCapabilities(withLibs));
    EXPECT_TRUE(VexaOpenVpnLinuxBundle::processEnvironmentFor(withLibs).empty());
  }
}

}  // namespace
}  // namespace nelvo

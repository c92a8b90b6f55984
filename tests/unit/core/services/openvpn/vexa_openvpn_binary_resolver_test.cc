// Finding the openvpn program, and the profile directory.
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

#include "core/services/openvpn/openvpn_state_error.h"
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/utils/dev_trace.h"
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

// Collects the resolver's trace lines while it lives. The sink is one global slot, so two captures
// must not overlap: the second would take over the first one's lines.
struct TraceCapture {
  std::vector<std::string> lines;
  TraceCapture() {
    setDevTraceSink([this](const std::string& source, const std::string& line) {
      // Other parts of the program may trace through the same sink, and their lines would break
      // the exact comparison of the list.
      if (source == "VexaOpenVpnBinaryResolver") lines.push_back(line);
    });
  }
  // The sink holds a pointer to this object, so it has to be removed before the object goes.
  ~TraceCapture() { setDevTraceSink(nullptr); }
};

// Start of the error text when no candidate exists. The paths tried follow it, joined with a comma
// and a blank, in search order.
const char* kNotFoundPrefix =
    "Bundled OpenVPN binary not found. Run build_scripts/linux/bundle_openvpn_libs.sh and rebuild, or place "
    "linux/runner/openvpn_binaries/openvpn in the repo. Searched: ";

// Runs the same check on two layouts, because the search depends on the launcher's directory and
// not on whether that is a build or an install tree.
TEST(OpenVpnProgramSearch, FindsTheBundledCopyInABuildOrInstallTree) {
  for (const char* layout : {"build/bin", "install/bin"}) {
    SCOPED_TRACE(layout);
    TempDir tree;
    const std::string exeDir = tree.path() + "/" + layout;
    const std::string program = writeProgram(tree, std::string(layout) + "/openvpn_binaries/openvpn");
    writeProgram(tree, std::string(layout) + "/openvpn");  // later candidate: never reached
    TraceCapture trace;
    EXPECT_EQ(VexaOpenVpnBinaryResolver::_findLinuxOpenVpn(exeDir, std::nullopt, false), program);
    // The whole list is compared, so a "2." line would fail the test: the search has to stop at
    // its first hit, although a second program exists.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"Linux OpenVPN search order:", "1. OK " + program,
                                                     "Found OpenVPN binary: " + program}));
  }
}

TEST(OpenVpnProgramSearch, TheRealBuildTreeHoldsTheProgram) {
  // The build places Debian's openvpn beside the launcher: <build>/bin/openvpn_binaries/openvpn.
  const fs::path bin = fs::path(platform::executableDir()).parent_path() / "bin";
  // Skips instead of failing, since the test binary may run from a place where the build put no
  // program beside the launcher.
  if (!fs::exists(bin / "openvpn_binaries" / "openvpn")) GTEST_SKIP() << "not run from a build tree with the program";
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(bin.string());
  TempDir home;
  // resolvePaths also prepares the profile directory, so the user directories point into a
  // temporary root and the real home stays untouched.
  platform::UserDirs::setOverrideRoot(home.path());
  auto paths = platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths());
  platform::UserDirs::setOverrideRoot(std::nullopt);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
  EXPECT_EQ(paths.openVpnPath, (bin / "openvpn_binaries" / "openvpn").string());
  EXPECT_EQ(fs::path(paths.profileDir).filename(), "nelvovpn_profiles");
}

// A program planted in the working directory must not be picked up by chance. The launcher
// directory is left without a program, so a hit can come only from the developer search. Three
// scopes try the switch unset, "0" and "1"; just the last one may find the planted file.
TEST(OpenVpnProgramSearch, WorkingDirectoryIsSearchedOnlyBehindTheDeveloperSwitch) {
  TempDir exe, work;
  writeProgram(work, "linux/runner/CMakeLists.txt", "project(x)\n");
  const std::string planted = writeProgram(work, "linux/runner/openvpn_binaries/openvpn");
  writeProgram(work, "openvpn");
  // Declared after the TempDir objects, so it is destroyed first and the process leaves the
  // directory before that goes.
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
      // The full text is compared: it names the two launcher paths and nothing below the working
      // directory, which proves that the developer places were not even tried.
      EXPECT_EQ(std::string(e.what()),
                kNotFoundPrefix + exeDir + "/openvpn_binaries/openvpn, " + exeDir + "/openvpn");
    }
  }
  {
    // A switch that is set but "0" counts as off, so testing merely for its presence would be
    // wrong.
    ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, "0");
    EXPECT_THROW(platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths()), OpenVpnStateError);
  }
  {
    ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, "1");
    TempDir home;
    platform::UserDirs::setOverrideRoot(home.path());
    auto paths = platform::runTask(VexaOpenVpnBinaryResolver::resolvePaths());
    platform::UserDirs::setOverrideRoot(std::nullopt);
    // Both sides are made canonical because the result may spell the same file differently, for
    // example through a symbolic link in the temporary path.
    EXPECT_EQ(fs::canonical(paths.openVpnPath), fs::canonical(planted));
  }
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
}

// Checks the order of the lists without touching the disk. A source root alone adds nothing: with
// the flag false, "/src/nelvo" is passed and still two paths come back.
TEST(OpenVpnProgramSearch, CandidateLists) {
  const auto installed = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", "/src/nelvo", false);
  EXPECT_EQ(installed, (std::vector<std::string>{"/opt/nelvo/bin/openvpn_binaries/openvpn", "/opt/nelvo/bin/openvpn"}));
  const auto devNoRoot = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", std::nullopt, true);
  EXPECT_EQ(devNoRoot, (std::vector<std::string>{"/opt/nelvo/bin/openvpn_binaries/openvpn", "/opt/nelvo/bin/openvpn",
                                                 "/opt/nelvo-linux-client/bin/openvpn"}));
  const auto dev = VexaOpenVpnBinaryResolver::candidatePaths("/opt/nelvo/bin", "/src/nelvo", true);
  // Seven entries against three without a root, so the root brings four more. ASSERT is needed
  // here, as the lines below index into the vector.
  ASSERT_EQ(dev.size(), 7u);
  EXPECT_EQ(dev[2], "/src/nelvo/build/linux/x64/debug/bundle/openvpn_binaries/openvpn");
  EXPECT_EQ(dev[4], "/src/nelvo/build/linux/x64/release/bundle/openvpn_binaries/openvpn");
  EXPECT_EQ(dev[5], "/src/nelvo/linux/runner/openvpn_binaries/openvpn");
}
TEST(OpenVpnProfileDirectory, CreatedPrivateAndLegacyDirectoriesPurged) {
  TempDir root;
  platform::UserDirs::setOverrideRoot(root.path());
  const std::string temp = platform::UserDirs::temp();
  fs::create_directories(temp + "/nelvovpn_profiles/old");
  // A credential file left in the old place makes the directory non-empty, so the purge has to
  // delete recursively.
  std::ofstream(temp + "/nelvovpn_profiles/old/x-auth.txt") << "secret";
  fs::create_directories(temp + "/nelvo_vpn_profiles");
  // A pre-existing directory with wide rights is narrowed.
  const std::string expected = platform::UserDirs::applicationSupport() + "/nelvovpn_profiles";
  fs::create_directories(expected);
  ::chmod(expected.c_str(), 0755);
  const std::string dir = platform::runTask(VexaOpenVpnBinaryResolver::resolveProfileDirectory());
  // Reset before the checks: a failed ASSERT leaves the test at once, and the override would then
  // stay in force for later tests.
  platform::UserDirs::setOverrideRoot(std::nullopt);
  EXPECT_EQ(dir, expected);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits as well, so the mode must be exactly 0700 with
  // none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(temp + "/nelvovpn_profiles"));
  EXPECT_FALSE(fs::exists(temp + "/nelvo_vpn_profiles"));
}

// The old path is a symbolic link to a foreign directory here. Purging through it would delete
// files that belong to someone else, so the file behind the link must survive and resolving must
// still succeed.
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

}  // namespace
}  // namespace nelvo

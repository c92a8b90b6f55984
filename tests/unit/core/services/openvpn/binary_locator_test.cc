/*
 * Checks where the search for tapctl.exe looks, first in the candidate lists and then in a real
 * search run from a working directory that holds such a tool. Developer mode is what adds places
 * beyond the executable's directory.
 */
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
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "tests/fakes/temp_dir.h"
#include "tests/unit/core/services/openvpn/program_search_support.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;
using test::writeProgram;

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
  // Unset for the test, because a switch inherited from the environment could widen the search.
  ScopedEnv sw(VexaOpenVpnBinaryResolver::kDeveloperSearchSwitch, std::nullopt);
  TempDir exe;
  // The override is static state, not tied to a scope. It is taken back below, or later tests
  // would go on searching this temporary directory.
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(exe.path());
  EXPECT_EQ(platform::runTask(BinaryLocator::findTapctlBinary()), std::nullopt);
  VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
}

}  // namespace
}  // namespace nelvo

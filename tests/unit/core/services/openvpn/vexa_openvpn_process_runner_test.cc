// The openvpn command line and the checks before a start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_process_runner.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using test::TempDir;

void writeConfigText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The command line read as options: each "--name" with the words after it.
using Options = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Values = std::vector<std::vector<std::string>>;

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (const auto& a : args) {
    if (a.rfind("--", 0) == 0)
      options.push_back({a, {}});
    else if (!options.empty())
      options.back().second.push_back(a);
    else
      ADD_FAILURE() << "word before the first option: " << a;
  }
  return options;
}

Values valuesOf(const Options& options, const std::string& name) {
  Values out;
  for (const auto& [n, v] : options)
    if (n == name) out.push_back(v);
  return out;
}

// What every start needs, whichever way the credentials travel.
void expectCommonOptions(const std::vector<std::string>& args) {
  // The profile comes first, so every option after it overrides what the
  // profile (or the server) asks for.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--config");
  EXPECT_EQ(args[1], "/p/de.ovpn");
  const auto options = parseOptions(args);
  EXPECT_EQ(valuesOf(options, "--config"), (Values{{"/p/de.ovpn"}}));

  // No script runs: the lowest script level, and no hook that would start one.
  EXPECT_EQ(valuesOf(options, "--script-security"), (Values{{"1"}}));
  for (const char* hook : {"--up", "--down", "--route-up", "--route-pre-down", "--ipchange", "--plugin",
                           "--learn-address", "--tls-verify", "--auth-user-pass-verify"})
    EXPECT_TRUE(valuesOf(options, hook).empty()) << hook;
  // The engine reads the child's output and signals its process: it stays in the foreground.
  EXPECT_TRUE(valuesOf(options, "--daemon").empty());

  // All traffic through the tunnel, and no IPv6 around it whatever the server
  // pushes: no pushed route (one through "net_gateway" leaves the tunnel) and
  // no pushed redirect-gateway that could drop "def1".
  EXPECT_EQ(valuesOf(options, "--redirect-gateway"), (Values{{"def1", "ipv6"}}));
  EXPECT_EQ(valuesOf(options, "--block-ipv6"), (Values{{}}));
  const Values filters = valuesOf(options, "--pull-filter");
  for (const char* pushed : {"route ", "redirect-gateway", "redirect-private", "route-ipv6", "ifconfig-ipv6",
                             "dhcp-option DNS6", "tun-ipv6"})
    EXPECT_EQ(std::count(filters.begin(), filters.end(), std::vector<std::string>{"ignore", pushed}), 1) << pushed;
  EXPECT_EQ(filters.size(), 7u);

  EXPECT_EQ(valuesOf(options, "--persist-tun"), (Values{{}}));
  EXPECT_EQ(valuesOf(options, "--persist-key"), (Values{{}}));
  EXPECT_EQ(valuesOf(options, "--verb"), (Values{{"3"}}));
  // The files the monitors read, in the profile directory.
  EXPECT_EQ(valuesOf(options, "--log-append"), (Values{{"/p/openvpn.log"}}));
  EXPECT_EQ(valuesOf(options, "--status"), (Values{{"/p/openvpn-status.log", "1"}}));
  // The management socket, held until the engine has attached.
  EXPECT_EQ(valuesOf(options, "--management"), (Values{{"/p/openvpn-mgmt.sock", "unix"}}));
  EXPECT_EQ(valuesOf(options, "--management-hold"), (Values{{}}));
  EXPECT_EQ(valuesOf(options, "--dev"), (Values{{"nelvo0"}}));
  EXPECT_EQ(valuesOf(options, "--dev-type"), (Values{{"tun"}}));

  // Apart from the pull filters, no option is given twice.
  for (const auto& [name, values] : options) {
    if (name != "--pull-filter") {
      EXPECT_EQ(valuesOf(options, name).size(), 1u) << name;
    }
  }
}

TEST(OpenVpnCommandLine, CredentialsOverTheManagementSocket) {
  const auto args = VexaOpenVpnProcessRunner::buildArguments("/p/de.ovpn", false, "/p", "/p/openvpn-mgmt.sock");
  expectCommonOptions(args);
  const auto options = parseOptions(args);
  // No file after the option: openvpn asks over the socket, so the password
  // is never written to disk; a rejected one ends the run.
  EXPECT_EQ(valuesOf(options, "--auth-user-pass"), (Values{{}}));
  EXPECT_EQ(valuesOf(options, "--auth-retry"), (Values{{"none"}}));
  EXPECT_EQ(valuesOf(options, "--management-query-passwords"), (Values{{}}));
}

TEST(OpenVpnCommandLine, InlineProfileCredentials) {
  const auto args = VexaOpenVpnProcessRunner::buildArguments("/p/de.ovpn", true, "/p", "/p/openvpn-mgmt.sock");
  expectCommonOptions(args);
  const auto options = parseOptions(args);
  // The profile carries the credentials: nothing asks for them.
  for (const char* asking : {"--auth-user-pass", "--auth-retry", "--management-query-passwords"})
    EXPECT_TRUE(valuesOf(options, asking).empty()) << asking;
}

TEST(OpenVpnCommandLine, StartFailsBeforeLaunchWhenFilesAreMissing) {
  TempDir dir;
  int cleared = 0;
  VexaOpenVpnStartRequest req;
  req.clearLogs = [&]() -> platform::Task<void> {
    ++cleared;
    return platform::readyVoid();
  };
  req.configFilePath = dir.path() + "/missing.ovpn";
  req.programPath = "/bin/true";
  req.profileDir = dir.path();
  req.managementSocketPath = dir.path() + "/m.sock";
  bool started = false;
  req.startWatchdog = [&] { started = true; };
  try {
    platform::runTask(VexaOpenVpnProcessRunner::start(req));
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Config file not found: " + dir.path() + "/missing.ovpn");
  }
  EXPECT_EQ(cleared, 1);
  writeConfigText(req.configFilePath, "client\n");
  req.programPath = dir.path() + "/no-openvpn";
  try {
    platform::runTask(VexaOpenVpnProcessRunner::start(req));
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "OpenVPN binary not found: " + dir.path() + "/no-openvpn");
  }
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace nelvo

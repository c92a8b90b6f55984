// The real openvpn accepts the profile we write and the command line we build.
// openvpn runs inside a network namespace the test makes and stops at the
// management hold, before any packet is sent; the test then ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/openvpn/vexa_openvpn_process_runner.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/process.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

// Climbs one level from the directory of the test executable, so a test in /b/tests looks for
// /b/bin/openvpn_binaries/openvpn. The path is only built here; the test checks that something is
// there.
std::string bundledOpenVpn() {
  return (fs::path(platform::executableDir()).parent_path() / "bin" / "openvpn_binaries" / "openvpn").string();
}

// A file that does not exist reads as an empty string, since the iterator of an unopened stream is
// at its end at once. The wait for the hold relies on this: it polls the log, which may not have
// been created yet.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Hands back the raw status of std::system, which is 0 only when the shell ran and the command
// succeeded. Callers compare it with 0 and nothing else.
int sh(const std::string& command) { return std::system(command.c_str()); }

// A network namespace of its own, removed with everything in it.
class Namespace {
 public:
  Namespace() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart and the counter keeps instances within
    // one process apart: process 812 makes nelvo-e1-812-0, then nelvo-e1-812-1.
    name_ = "nelvo-e1-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // The loopback of a new namespace starts down, so it is brought up as well. Either command
    // failing leaves ok_ false, and the test skips.
    ok_ = sh("ip netns add " + name_ + " && ip -n " + name_ + " link set lo up") == 0;
  }
  // Runs even when the namespace was never made, hence the silenced error text. In the test this
  // object is declared before the reaper, so openvpn is killed before its namespace goes.
  ~Namespace() { sh("ip netns del " + name_ + " 2>/dev/null"); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

using test::TempDir;

// The closing tags follow the two texts directly, so both have to end with a line break; otherwise
// the tag would join the last line of the PEM or key data.
std::string sampleProfile(const std::string& ca, const std::string& tlsCrypt, bool inlineCredentials) {
  std::string p =
      "client\r\n"
      "dev tun\r\n"
      "proto udp\r\n"
      "remote 10.250.77.1 1194\r\n"
      "nobind\r\n"
      "remote-cert-tls server\r\n"
      "verify-x509-name server.nelvo.test name\r\n"
      "connect-retry 1 5\r\n"
      // Directives a hostile profile might carry; the sanitiser drops them.
      "script-security 2\r\n"
      "up /bin/false\r\n"
      "management 127.0.0.1 7505\r\n"
      "status /tmp/nelvo-e1-hostile-status 1\r\n"
      "log /tmp/nelvo-e1-hostile.log\r\n"
      "<ca>\r\n" +
      ca + "</ca>\r\n<tls-crypt>\r\n" + tlsCrypt + "</tls-crypt>\r\n";
  // The inline form carries name and password in the profile itself. The bare directive makes
  // openvpn ask for them, which is the case where the management socket has to supply them.
  p += inlineCredentials ? "<auth-user-pass>\r\nalice\r\ns3cret\r\n</auth-user-pass>\r\n" : "auth-user-pass\r\n";
  return p;
}

class RealOpenVpnCommandLine : public ::testing::TestWithParam<bool> {};

TEST_P(RealOpenVpnCommandLine, AcceptedWithoutOptionsError) {
  const bool inlineCredentials = GetParam();
  // Each missing requirement skips the test instead of failing it, and the cheap checks come
  // before anything is created on the machine.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  if (!fs::exists("/dev/net/tun")) GTEST_SKIP() << "needs /dev/net/tun";
  const std::string openvpn = bundledOpenVpn();
  if (!fs::exists(openvpn)) GTEST_SKIP() << "the build has no openvpn at " << openvpn;
  Namespace ns;
  if (!ns.ok()) GTEST_SKIP() << "could not make a network namespace";

  TempDir work;
  const std::string profileDir = work.path() + "/profiles";
  fs::create_directory(profileDir);
  ::chmod(profileDir.c_str(), 0700);
  // Test PKI: a CA certificate and a tls-crypt key, made now.
  ASSERT_EQ(sh("cd " + work.path() +
               " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt"
               " -subj /CN=nelvo-test-ca -days 1 >/dev/null 2>&1 && " +
               openvpn + " --genkey tls-crypt tc.key >/dev/null 2>&1"),
            0);
  VexaOpenVpnConfigSetup setup(profileDir);
  // The server name holds slashes and parent steps, so a path built from it unchanged would leave
  // the profile directory. The check below wants the file directly inside it.
  const std::string config = platform::runTask(setup.createConfigFile(
      "Test Server/../../x", sampleProfile(readAll(work.path() + "/ca.crt"), readAll(work.path() + "/tc.key"),
                                           inlineCredentials)));
  EXPECT_EQ(fs::path(config).parent_path(), fs::path(profileDir));

  // openvpn itself runs in the namespace.
  const std::string wrapper = work.path() + "/openvpn";
  // Both exec steps replace the running program instead of forking, so the process the runner
  // started becomes openvpn, and its signals and exit code are those of openvpn. The temporary
  // stream closes at the end of the statement, so the script is complete before it is run.
  std::ofstream(wrapper) << "#!/bin/sh\nexec ip netns exec " << ns.name() << " " << openvpn << " \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);

  std::vector<std::string> stderrLines, stdoutLines;
  std::optional<int> exitCode;
  VexaOpenVpnStartRequest req;
  req.inlineCredentials = inlineCredentials;
  req.clearLogs = [&setup] { return setup.clearOpenVpnLogs(); };
  req.configFilePath = config;
  req.managementSocketPath = setup.managementSocketPath();
  // The callbacks write into locals of this body, and do so while the event loop is run by the
  // waits below.
  req.onExit = [&](int code) { exitCode = code; };
  req.onStderrLine = [&](const std::string& l) { stderrLines.push_back(l); };
  req.onStdoutLine = [&](const std::string& l) { stdoutLines.push_back(l); };
  req.programPath = wrapper;
  req.profileDir = profileDir;
  auto child = platform::runTask(VexaOpenVpnProcessRunner::start(req));
  // Whatever fails below, openvpn does not outlive the test.
  struct Reaper {
    std::shared_ptr<platform::ChildProcess> child;
    std::string socket;
    ~Reaper() {
      // The signal goes to the whole process group and cannot be caught, so helpers started by the
      // child end too.
      if (child && child->isRunning()) child->signalGroup(SIGKILL);
      ::unlink(socket.c_str());
      VexaOpenVpnConfigSetup::releaseManagementSocketDirectory();
    }
  } reaper{child, setup.managementSocketPath()};

  const std::string log = setup.logFilePath();
  // The wait also ends when openvpn exits early, which saves the full 30 seconds on a bad command
  // line. So held alone does not prove the hold; the check that no exit code arrived tells the two
  // cases apart.
  const bool held = platform::runLoopUntil(
      [&] { return exitCode.has_value() || readAll(log).find("Need hold release") != std::string::npos; },
      platform::Millis(30000));
  const std::string logText = readAll(log);
  // Complaints printed before openvpn opens its log file reach only the pipes, so the pipe output
  // is collected and searched apart from the log.
  std::string errText;
  for (const auto& l : stderrLines) errText += l + "\n";
  for (const auto& l : stdoutLines) errText += l + "\n";
  EXPECT_TRUE(held) << logText << errText;
  EXPECT_FALSE(exitCode.has_value()) << "openvpn exited with " << exitCode.value_or(0) << "\n" << logText << errText;
  EXPECT_EQ(logText.find("Options error"), std::string::npos) << logText;
  EXPECT_EQ(errText.find("Options error"), std::string::npos) << errText;
  EXPECT_NE(logText.find("MANAGEMENT: unix domain socket listening on " + setup.managementSocketPath()),
            std::string::npos)
      << logText;
  // The dropped directives did not reach openvpn.
  EXPECT_FALSE(fs::exists("/tmp/nelvo-e1-hostile.log"));
  // This is the port of the management line in the sample profile; it would turn up in the log if
  // openvpn had listened there.
  EXPECT_EQ(logText.find("7505"), std::string::npos);

  // The management socket answers with the hold.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(addr.sun_path, setup.managementSocketPath().c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string greeting;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads pile up in greeting, so a marker split over two reads is still found. The version line
  // comes before the hold line, so waiting for the hold collects both.
  while (greeting.find(">HOLD:") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    greeting.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(greeting.find(">INFO:OpenVPN Management Interface Version"), std::string::npos) << greeting;
  EXPECT_NE(greeting.find(">HOLD:Waiting for hold release"), std::string::npos) << greeting;

  child->terminate();
  // The exit code arrives through onExit, which needs the loop to run. A SIGTERM at the hold is an
  // orderly end for openvpn, hence the 0 expected next.
  ASSERT_TRUE(platform::runLoopUntil([&] { return exitCode.has_value(); }, platform::Millis(30000)));
  EXPECT_EQ(*exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Credentials, RealOpenVpnCommandLine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                           // Replaces the default numeric suffix, so a failure names its case, as
                           // in AcceptedWithoutOptionsError/InlineProfileCredentials.
                           return caseInfo.param ? "InlineProfileCredentials" : "CredentialsOverManagement";
                         });

}  // namespace
}  // namespace nelvo

// The process runner against the scripted fake openvpn program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/openvpn/vexa_openvpn_process_runner.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string fakeProgram() { return (fs::path(platform::executableDir()) / "fake_openvpn").string(); }

// Splits each line at its tabs: a line of argv, --a and b gives three fields. A missing file gives
// an empty result, a blank line gives an empty field list, and an empty field at the end of a line
// is dropped.
std::vector<std::vector<std::string>> readRecord(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// One started run and everything the runner reported.
struct FakeRun {
  // Declared first and so destroyed last, after the destructor body has ended the child that uses
  // the directory.
  TempDir dir;
  std::string script, record;
  // Shared by clearLogs, the watchdog and the file monitors, so one list shows the order in which
  // the runner called them.
  std::vector<std::string> events;
  std::vector<std::string> stdoutLines, stderrLines;
  int activity = 0;
  std::optional<int> exitCode;
  bool fallback = false;

  // The variables tell the fake which script to play and where to record what it saw. They and the
  // root override are global to the process, so only one FakeRun can be alive at a time.
  FakeRun() {
    script = dir.path() + "/script.txt";
    record = dir.path() + "/record.txt";
    ::setenv("FAKE_OPENVPN_SCRIPT", script.c_str(), 1);
    ::setenv("FAKE_OPENVPN_RECORD", record.c_str(), 1);
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);
  }
  std::shared_ptr<platform::ChildProcess> child;  // killed with the run, whatever failed
  ~FakeRun() {
    // Comes first in the cleanup, before the environment, the override and the socket are taken
    // away.
    if (child && child->isRunning()) child->signalGroup(SIGKILL);
    ::unsetenv("FAKE_OPENVPN_SCRIPT");
    ::unsetenv("FAKE_OPENVPN_RECORD");
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::nullopt);
    ::unlink(VexaOpenVpnConfigSetup(dir.path()).managementSocketPath().c_str());
    VexaOpenVpnConfigSetup::releaseManagementSocketDirectory();
  }

  // A static coroutine taking a pointer, because parameters are copied into the coroutine frame. A
  // capturing lambda written as a coroutine would lose its captures once the lambda object was
  // gone.
  static platform::Task<void> cleared(std::vector<std::string>* events) {
    events->push_back("clear-logs");
    co_return;
  }

  // The callbacks capture this, so the FakeRun has to stay in place while the child can still
  // report.
  VexaOpenVpnStartRequest request(const std::string& configPath, bool inlineCredentials) {
    VexaOpenVpnStartRequest r;
    r.inlineCredentials = inlineCredentials;
    r.clearLogs = [this] { return cleared(&events); };
    r.configFilePath = configPath;
    // Built from the same directory as the setup object in each test, so that both name the same
    // socket.
    r.managementSocketPath = VexaOpenVpnConfigSetup(dir.path()).managementSocketPath();
    r.markActivity = [this] { ++activity; };
    r.connectingFallback = [this] { fallback = true; };
    r.onExit = [this](int code) { exitCode = code; };
    r.onStdoutLine = [this](const std::string& l) { stdoutLines.push_back(l); };
    r.onStderrLine = [this](const std::string& l) { stderrLines.push_back(l); };
    r.programPath = fakeProgram();
    r.profileDir = dir.path();
    r.startFileMonitors = [this] { events.push_back("file-monitors"); };
    r.startWatchdog = [this] { events.push_back("watchdog"); };
    return r;
  }
};

TEST(OpenVpnProcessRunner, StartsWithTheCommandLineAndDeliversOutputAndExit) {
  if (!fs::exists(fakeProgram())) GTEST_SKIP() << "fake_openvpn not built beside the tests";
  FakeRun run;
  // The child lives a moment first: one that has already ended and been
  // reaped has no process id left to read.
  std::ofstream(run.script) << "sleep 200\n"
                               "stdout Attempting to establish TCP connection\n"
                               "stderr-raw bad \\xff\\xfe line\\n\n"
                               "stderr TLS Error: cannot locate HMAC in incoming packet\n"
                               "stdout-raw last line without ending\n"
                               "exit 3\n";
  VexaOpenVpnConfigSetup setup(run.dir.path());
  const std::string config = platform::runTask(setup.createConfigFile("de-fra-01", "client\nremote 10.0.0.1\n"));
  // Stored in run.child as well, so that a failed assertion below still ends the process.
  auto child = run.child = platform::runTask(VexaOpenVpnProcessRunner::start(run.request(config, false)));
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);
  // Exit and fallback are separate callbacks, and the test assumes no order between them, so it
  // waits until both have come.
  ASSERT_TRUE(platform::runLoopUntil([&] { return run.exitCode.has_value() && run.fallback; }, platform::Millis(30000)));
  EXPECT_EQ(*run.exitCode, 3);
  EXPECT_EQ(run.events, (std::vector<std::string>{"clear-logs", "watchdog", "file-monitors"}));
  // The last line was written without a line break, so it can only be delivered once the end of
  // the stream flushes the remainder.
  EXPECT_EQ(run.stdoutLines,
            (std::vector<std::string>{"Attempting to establish TCP connection", "last line without ending"}));
  // The line that is not UTF-8 is reported as a stream error, not delivered.
  EXPECT_EQ(run.stderrLines, (std::vector<std::string>{"TLS Error: cannot locate HMAC in incoming packet"}));
  // Matches the two stdout lines plus the one readable stderr line; the undecodable line adds
  // nothing.
  EXPECT_EQ(run.activity, 3);
  auto record = readRecord(run.record);
  ASSERT_FALSE(record.empty());
  // The first field names the kind of record, so the arguments start at the second.
  std::vector<std::string> argv(record[0].begin() + 1, record[0].end());
  // The expected list comes from the runner's own builder. This shows that the arguments reach the
  // program unchanged and in order, not that the list itself is right.
  EXPECT_EQ(argv, VexaOpenVpnProcessRunner::buildArguments(config, false, run.dir.path(),
                                                           setup.managementSocketPath()));
}

// Returns a connected descriptor that the caller closes, or -1 after 30 seconds. Connecting fails
// until the fake has bound its socket and listens on it, so the same descriptor is tried again
// every 20 milliseconds.
int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // The bound only ends a hung run: a busy machine may start the fake late.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::usleep(20000);
  }
  ::close(fd);
  return -1;
}

// Reads until `needle` arrived, the peer closed, or 30 seconds passed.
std::string readUntil(int fd, const std::string& needle) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Searches the whole text so far, so a needle split over two reads is found. Bytes that arrived
  // behind the needle are returned too, and a later call will not see them again.
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(OpenVpnProcessRunner, StaleManagementSocketIsReplacedAndTheFakeSpeaksTheProtocol) {
  if (!fs::exists(fakeProgram())) GTEST_SKIP() << "fake_openvpn not built beside the tests";
  FakeRun run;
  ::unsetenv("FAKE_OPENVPN_SCRIPT");  // the default run: hold, then connected
  VexaOpenVpnConfigSetup setup(run.dir.path());
  const std::string config = platform::runTask(setup.createConfigFile("x", "client\nremote a 1\n"));
  {  // a socket file left behind by a killed run
    // Closing a bound Unix socket leaves its file in place, and a new bind to that path then fails
    // with an address in use. The fake can therefore only listen here if the old file was removed
    // before it started.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, setup.managementSocketPath().c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto child = run.child = platform::runTask(VexaOpenVpnProcessRunner::start(run.request(config, true)));
  int fd = connectUnix(setup.managementSocketPath());
  ASSERT_GE(fd, 0);
  EXPECT_NE(readUntil(fd, ">HOLD:").find(">INFO:OpenVPN Management Interface Version 5"), std::string::npos);
  // Both commands go out in one write, so the fake has to split them at the line ends. The release
  // is what lets the default run go on to the connected state.
  const std::string cmds = "state on\r\nhold release\r\n";
  ASSERT_EQ(::write(fd, cmds.data(), cmds.size()), static_cast<ssize_t>(cmds.size()));
  EXPECT_NE(readUntil(fd, ",CONNECTED,").find("SUCCESS: hold release succeeded"), std::string::npos);
  child->terminate();
  ASSERT_TRUE(platform::runLoopUntil([&] { return run.exitCode.has_value(); }, platform::Millis(30000)));
  EXPECT_EQ(*run.exitCode, 0);
  // Reading after the exit still works: what the fake sent before it closed stays in this end's
  // buffer until it is read.
  EXPECT_NE(readUntil(fd, "EXITING").find(",EXITING,SIGTERM,"), std::string::npos);
  ::close(fd);
}

TEST(OpenVpnProcessRunner, FakeCanIgnoreSigterm) {
  if (!fs::exists(fakeProgram())) GTEST_SKIP() << "fake_openvpn not built beside the tests";
  FakeRun run;
  // The signal is ignored before the ready line is printed. Waiting for that line below thus makes
  // sure the terminate cannot arrive too early and end the child.
  std::ofstream(run.script) << "ignore-sigterm\nstdout ready\nwait-signal\n";
  VexaOpenVpnConfigSetup setup(run.dir.path());
  const std::string config = platform::runTask(setup.createConfigFile("x", "client\nremote a 1\n"));
  auto child = run.child = platform::runTask(VexaOpenVpnProcessRunner::start(run.request(config, true)));
  ASSERT_TRUE(platform::runLoopUntil([&] { return !run.stdoutLines.empty(); }, platform::Millis(30000)));
  child->terminate();
  // The loop has to run here, since an exit would otherwise go unreported and the next check would
  // pass without proving anything.
  platform::runLoopFor(platform::Millis(300));
  EXPECT_FALSE(run.exitCode.has_value());
  child->kill();
  ASSERT_TRUE(platform::runLoopUntil([&] { return run.exitCode.has_value(); }, platform::Millis(30000)));
  // A child ended by a signal is reported as the negated signal number, here 9 for SIGKILL; an
  // ordinary exit gives its code, as the 3 in the first test does.
  EXPECT_EQ(*run.exitCode, -9);
}

}  // namespace
}  // namespace nelvo

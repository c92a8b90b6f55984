// The engine and the Linux platform service against the real openvpn 2.6 in
// two network namespaces this test makes (see openvpn_test_bed.h).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_process_exit_handler.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/openvpn/vexa_openvpn_startup_watchdog.h"
#include "core/services/openvpn/vexa_openvpn_stream_handler.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;
using platform::Millis;
using testbed::OpenVpnTestBed;

// Counts the entries of /proc/self/fd. The total is higher than the number of open descriptors:
// "." and ".." are listed too, and so is the descriptor opendir holds, so ten open ones give 13.
// The surplus is the same in each count, so only the difference between two calls means something.
// If the folder can't be opened, the result is 0.
int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// gtest builds a new fixture for each test, so each one gets its own namespaces, folders and
// service. The listeners fill the vectors below while the loop runs; a test starts a tunnel, lets
// the loop run in waitFor() and then compares what was collected.
class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from here and the test body is not run, but gtest still calls TearDown(),
    // with the pointers below still null.
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    const std::string error = bed_->setUp();
    ASSERT_EQ(error, "");
    ASSERT_TRUE(bed_->enterClientNamespace());
    // envOptions_ is read here once. A derived fixture that wants other options has to set them
    // before SetUp() runs, which means in its constructor.
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn", envOptions_);
    service_ = LinuxVpnService::create();
    stageSub_ = service_->vpnStageStream().listen([this](const VpnPlatformStage& s) { stages_.push_back(s.text()); });
    // An update that carries an error goes to errors_ alone, even when it has a status as well.
    // The tests take an empty errors_ to mean that nothing was reported.
    statusSub_ = service_->vpnStatusStream().listen([this](const VpnStatusUpdate& u) {
      if (u.error) errors_.push_back(*u.error);
      else if (u.status) statuses_.push_back(*u.status);
    });
  }

  // The engine is disposed first, while the folders and the namespaces it works in still exist.
  // The bed goes last for the same reason. The service is null after a skip or an early failure in
  // SetUp().
  void TearDown() override {
    if (service_) {
      testbed::disposeEngineAndWait(service_);
    }
    // The listeners hold a pointer to this fixture, so they are cancelled before it goes. Doing it
    // after the dispose lets the last events still arrive.
    stageSub_.cancel();
    statusSub_.cancel();
    service_.reset();
    env_.reset();
    bed_.reset();
  }

  void start(const std::string& password = OpenVpnTestBed::kPassword) { startWith(bed_->clientProfile(), password); }
  // Runs startVpn to its end, for at most 30 s. Its return doesn't mean the tunnel is up: the
  // caller waits for the "connected" state or an error. An exception from the start passes through
  // to the caller, which the test of profiles without a server relies on.
  void startWith(const std::string& profile, const std::string& password = OpenVpnTestBed::kPassword) {
    VpnConfig c;
    c.config = profile;
    c.username = OpenVpnTestBed::kUser;
    c.password = password;
    // The working profile gets its file name from this alias: "test-server" becomes
    // test-server.ovpn, the name that later tests look for.
    c.serverAlias = "test-server";
    platform::runTask(service_->startVpn(c), Millis(30000));
  }
  void stop() { platform::runTask(service_->stopVpn(), Millis(30000)); }
  // Runs the event loop until the predicate holds and returns false when the limit passes first.
  // The predicate is evaluated again and again, so it may collect things as it goes, as the first
  // test does with its leaks.
  bool waitFor(const std::function<bool()>& pred, Millis limit = Millis(20000)) {
    return platform::runLoopUntil(pred, limit);
  }
  // Asks the platform service for its state. The tests wait on the engine's own connectionState()
  // instead, and the stage events in stages_ can come later than either.
  std::string state() { return vpnStageWord(platform::runTask(service_->getCurrentState())); }
  // Gives "" while there is no engine, so it can be streamed into the message of a failed check at
  // any time. gtest evaluates that message only when the check fails.
  std::string log() {
    return service_->engine() ? testbed::readAll(service_->engine()->profileDir() + "/openvpn.log") : "";
  }
  // True when a tunnel has left no trace: its process, the device, the split routes, the
  // management socket, other openvpn processes of the client and the host route to the server must
  // all be gone. The pid has to be read before the stop.
  bool nothingLeft(int pid) {
    const std::string sock = VexaOpenVpnConfigSetup::managementSocketDirectory() + "/openvpn-mgmt.sock";
    return !OpenVpnTestBed::processAlive(pid) && !OpenVpnTestBed::deviceExists() &&
           !OpenVpnTestBed::splitRoutesExist() && !fs::exists(sock) && bed_->clientOpenVpnProcesses() == 0 &&
           testbed::sh("ip route show 10.250.0.1/32 | grep -q .") != 0;
  }

  testbed::EngineEnv::Options envOptions_;
  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::shared_ptr<LinuxVpnService> service_;
  platform::Subscription stageSub_, statusSub_;
  // Both grow over all connects of one test. A test with several connects clears errors_ in
  // between, or counts over the whole run.
  std::vector<std::string> stages_, errors_;
  std::vector<VpnStatus> statuses_;
};

TEST_F(RealEngine, ConnectsCountsTrafficBlocksIpv6AndStopsCleanly) {
  // The baseline for the block checked below: if IPv6 never worked here, the failed ping while
  // connected would prove nothing.
  ASSERT_TRUE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6)) << "IPv6 must work before connecting";
  start();
  const std::string profileDir = service_->engine()->profileDir();
  // The password never reaches a file, while connecting or after.
  std::vector<std::string> leaks;
  // The files are searched on each pass of the loop and the finds add up, so a file that holds the
  // password for a moment during the connect can be caught too. An error also ends the wait, so a
  // failed connect shows its text at once instead of running into the limit.
  ASSERT_TRUE(waitFor([&] {
    auto found = testbed::EngineEnv::filesHolding(profileDir, OpenVpnTestBed::kPassword);
    leaks.insert(leaks.end(), found.begin(), found.end());
    return service_->engine()->connectionState() == "connected" || !errors_.empty();
  })) << log();
  ASSERT_TRUE(errors_.empty()) << errors_.front() << "\n" << log();
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  // The engine can be connected before the stage event has arrived. The result of this wait is
  // ignored because the next check compares the whole list and shows what is missing.
  waitFor([&] { return !stages_.empty() && stages_.back() == "connected"; }, Millis(30000));
  EXPECT_EQ(stages_, (std::vector<std::string>{"disconnected", "connecting", "connected"}));
  EXPECT_EQ(state(), "connected");
  EXPECT_TRUE(platform::runTask(service_->isConnected()));
  EXPECT_TRUE(OpenVpnTestBed::deviceExists());

  // Traffic through the tunnel makes the counters grow.
  ASSERT_TRUE(waitFor([&] { return !statuses_.empty(); }, Millis(30000)));
  // The counters are optional text, and a missing one counts as 0. The value is taken before the
  // ping, so bytes of the connect itself don't satisfy the check: from 1000, the counter has to
  // pass 1300.
  const long long before = std::stoll(statuses_.back().byte_in.value_or("0"));
  ASSERT_TRUE(bed_->pingTunnel(16));
  // The counters arrive as status updates, so the new value shows only once the loop has delivered
  // a later one.
  ASSERT_TRUE(waitFor([&] { return std::stoll(statuses_.back().byte_in.value_or("0")) > before + 300; }, Millis(30000)))
      << "byte_in stayed at " << statuses_.back().byte_in.value_or("-");
  EXPECT_GT(std::stoll(statuses_.back().byte_out.value_or("0")), 300);
  EXPECT_TRUE(statuses_.back().last_packet_receive.has_value());

  // IPv6 outside the tunnel is blocked while connected.
  EXPECT_FALSE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6, 1));
  // An on-link address of the client's own network stays reachable by design.
  EXPECT_TRUE(bed_->pingIpv6("fd00:250::1"));

  // Read while openvpn runs, since nothingLeft() needs the number after the stop.
  const int pid = *service_->engine()->processId();
  stop();
  EXPECT_EQ(state(), "disconnected");
  EXPECT_TRUE(nothingLeft(pid));
  // openvpn writes this line itself when it handles the signal. A process ended with SIGKILL could
  // not, so the line shows an orderly exit.
  EXPECT_NE(log().find("SIGTERM[hard,] received, process exiting"), std::string::npos) << log();
  // Gives a late error time to arrive, so that the check for an empty errors_ covers the moment
  // after the stop too.
  platform::runLoopFor(Millis(300));
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_TRUE(testbed::EngineEnv::filesHolding(profileDir, OpenVpnTestBed::kPassword).empty());
  EXPECT_TRUE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6)) << "IPv6 must work again after disconnect";
}

TEST_F(RealEngine, AWrongPasswordEndsWithTheAuthFailedTextAndNoRetry) {
  start("not the password");
  ASSERT_TRUE(waitFor([&] { return !errors_.empty(); })) << log();
  // Three more seconds in which a retry or a second error would show. The list must then hold
  // exactly one text, and "connecting" must have been announced once.
  platform::runLoopFor(Millis(3000));
  EXPECT_EQ(errors_, (std::vector<std::string>{VexaOpenVpnStreamHandler::kAuthFailedText})) << log();
  EXPECT_EQ(state(), "disconnected");
  EXPECT_EQ(std::count(stages_.begin(), stages_.end(), "connecting"), 1);
  EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());
}

TEST_F(RealEngine, AKilledChildIsReportedOnceAndTheNextConnectSucceeds) {
  start();
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
  const int pid = *service_->engine()->processId();
  // SIGKILL can't be handled, so openvpn gets no chance to remove anything itself. What
  // nothingLeft() finds gone below was not cleared by an orderly exit of openvpn.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !errors_.empty(); }));
  // The first error ended the wait. This extra second lets a second report of the same loss
  // arrive, which the comparison with a list of one would catch.
  platform::runLoopFor(Millis(1000));
  EXPECT_EQ(errors_, (std::vector<std::string>{"VPN connection lost"}));
  EXPECT_EQ(stages_.back(), "disconnected");
  EXPECT_TRUE(nothingLeft(pid));

  start();
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
  EXPECT_TRUE(bed_->pingTunnel(1));
  const int second = *service_->engine()->processId();
  stop();
  EXPECT_TRUE(nothingLeft(second));
  // Still the one error of the killed child: neither the second connect nor its wanted stop has
  // added another.
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(RealEngine, FiftyConnectDisconnectCyclesLeaveNothingBehind) {
  // One cycle first, so that lazily opened descriptors (logger, bus) exist.
  start();
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
  stop();
  platform::runLoopFor(Millis(200));
  // The baseline for the leak check, taken after the warm-up cycle, so descriptors opened once and
  // kept are already in it.
  const int fdsBefore = openDescriptors();
  for (int i = 0; i < 50; ++i) {
    start();
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
        << "cycle " << i << "\n" << log();
    ASSERT_TRUE(errors_.empty()) << "cycle " << i << ": " << errors_.front() << "\n" << log();
    // Each cycle has its own process, so the pid is read anew before each stop.
    const int pid = *service_->engine()->processId();
    stop();
    ASSERT_TRUE(nothingLeft(pid)) << "cycle " << i;
  }
  // A leak grows the count by a descriptor or more per cycle. The count
  // taken before may still hold the first stop's last descriptors on a busy
  // machine, and the last stop's may take a moment to close.
  EXPECT_TRUE(platform::runLoopUntil([&] { return openDescriptors() <= fdsBefore; }, Millis(30000)))
      << openDescriptors() << " descriptors open, " << fdsBefore << " before the cycles";
  EXPECT_TRUE(errors_.empty());
  // 50 cycles and the warm-up make 51. A reconnect within a cycle that announced "connected" again
  // would raise the count.
  EXPECT_EQ(std::count(stages_.begin(), stages_.end(), "connected"), 51);
}

// A home folder of 60 characters and no runtime folder: the profile folder
// is too long for a socket address, the socket goes to a folder under /tmp.
class RealEngineLongHome : public RealEngine {
 protected:
  // Set in the constructor because RealEngine::SetUp() hands the options to the environment before
  // any test body runs.
  RealEngineLongHome() { envOptions_ = testbed::EngineEnv::Options{60, false}; }
};

TEST_F(RealEngineLongHome, ConnectsAndStopsWithTheSocketInAShortPrivateFolder) {
  // Checks the premise of the test: with a shorter home the socket might fit beside the profile
  // and the /tmp folder would not be exercised.
  ASSERT_GE(env_->home().size(), 60u);
  start();
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
      << log();
  ASSERT_TRUE(errors_.empty()) << errors_.front() << "\n" << log();
  EXPECT_TRUE(service_->engine()->profileDir().starts_with(env_->home() + "/.local/share/"));
  const std::string socketDir = VexaOpenVpnConfigSetup::managementSocketDirectory();
  EXPECT_TRUE(socketDir.starts_with("/tmp/nelvovpn-")) << socketDir;
  struct stat st {};
  ASSERT_EQ(::stat(socketDir.c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits. The
  // mode must be exactly 0700: 0750 fails, and so does 01700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const int pid = *service_->engine()->processId();
  stop();
  EXPECT_EQ(state(), "disconnected");
  EXPECT_TRUE(nothingLeft(pid));
}

TEST_F(RealEngine, TheSocketLivesInAPrivateFolderUnderTheRuntimeFolder) {
  start();
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
  const std::string socketDir = VexaOpenVpnConfigSetup::managementSocketDirectory();
  // Here the environment has a runtime folder, unlike in the long-home fixture, and the socket
  // folder is expected directly under it.
  EXPECT_EQ(socketDir, env_->root() + "/run/nelvovpn");
  struct stat st {};
  ASSERT_EQ(::stat(socketDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(socketDir + "/openvpn-mgmt.sock"));
  EXPECT_FALSE(fs::exists(service_->engine()->profileDir() + "/openvpn-mgmt.sock"));
  stop();
}

// Replaces the first occurrence only and returns the text unchanged when there is none. The
// callers' search text must therefore match the profile exactly, or the attempt goes to the
// working server.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A short start limit for these tests (the product's is 120 s).
struct ShortWatchdog {
  static constexpr int kLimitSeconds = 3;
  // Both values are overrides in the engine's services. With a tick of 250 ms, a limit of 3 s is
  // looked at about twelve times before it runs out.
  ShortWatchdog() {
    AppServices::current().engine.watchdogTick = Millis(250);
    AppServices::current().engine.watchdogLimitSeconds = kLimitSeconds;
  }
  // Takes the overrides away again. As a destructor it also runs when a failed ASSERT leaves the
  // test early, and it runs before TearDown() because the object is local to the test body.
  ~ShortWatchdog() {
    AppServices::current().engine.watchdogTick = std::nullopt;
    AppServices::current().engine.watchdogLimitSeconds = std::nullopt;
  }
};

TEST_F(RealEngine, AServerThatNeverAnswersEndsTheAttemptWithinTheLimit) {
  ShortWatchdog limit;
  const struct {
    const char* what;
    std::string remote;
  } cases[] = {
      {"closed server port", "remote 10.250.0.1 1195"},
      {"address that drops every packet", "remote 10.252.0.1 1194"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors_.clear();
    start();  // one good connect first: the engine is warm, the next one must still end
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
    stop();
    // Only the remote line differs from the connect that just worked, so the server's address or
    // port is what keeps this attempt from connecting.
    startWith(replaced(bed_->clientProfile(), "remote 10.250.0.1 1194", c.remote));
    const int pid = *service_->engine()->processId();
    // openvpn retries for ever on its own (it goes through WAIT again and
    // again); the attempt still ends.
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "disconnected"; },
                        Millis((ShortWatchdog::kLimitSeconds + 10) * 1000)))
        << log();
    // The engine's state can change before the process, the device and the routes are gone, so
    // this waits for them instead of checking once.
    ASSERT_TRUE(waitFor([&] { return nothingLeft(pid); }, Millis(30000)));
    EXPECT_TRUE(waitFor([&] { return stages_.back() == "disconnected"; }, Millis(30000)));
  }
}

TEST_F(RealEngine, ATunnelThatDoesNotComeBackAfterReconnectingIsLost) {
  ShortWatchdog limit;
  // The client's own keepalive (the server's pushed one ignored) notices a
  // silent server within two seconds.
  startWith(bed_->clientProfile() + "pull-filter ignore ping\r\nping 1\r\nping-restart 2\r\n");
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected"; })) << log();
  const int pid = *service_->engine()->processId();
  // SIGSTOP freezes the server without closing anything: the client gets no message and no error,
  // only silence, which its ping-restart has to notice.
  bed_->signalServer(SIGSTOP);
  // The wait is 3 + 15 = 18 s. It has to cover the two seconds until the silence is noticed, the
  // three of the limit and the clean-up.
  ASSERT_TRUE(waitFor([&] { return !errors_.empty(); }, Millis((ShortWatchdog::kLimitSeconds + 15) * 1000))) << log();
  // Wakes the server again; a stopped process would not act on an ordinary termination signal.
  bed_->signalServer(SIGCONT);
  platform::runLoopFor(Millis(500));
  EXPECT_EQ(errors_, (std::vector<std::string>{VexaOpenVpnProcessExitHandler::kConnectionLostText}));
  EXPECT_EQ(state(), "disconnected");
  // The inner expression is true when neither text is in the log, and it must not be true. So one
  // of the two is enough to show that openvpn tried to restart before the tunnel was given up.
  EXPECT_NE(log().find("RECONNECTING") == std::string::npos && log().find("Restart pause") == std::string::npos, true)
      << log();
  EXPECT_TRUE(waitFor([&] { return nothingLeft(pid); }, Millis(30000)));
}

TEST_F(RealEngine, ADeviceHeldByAnotherOpenVpnFailsWithTheDeviceTextAndStaysUntouched) {
  // Another openvpn (a crashed run's, say) holds nelvo0 with its own address.
  platform::ChildOptions opts;
  // Gives the child a process group of its own, so that signalGroup() in the Reaper hits it and
  // not the test itself.
  opts.newProcessGroup = true;
  auto foreign = platform::ChildProcess::start({"/usr/sbin/openvpn", "--dev", OpenVpnTestBed::kDevice, "--dev-type",
                                                "tun", "--ifconfig", "10.99.0.1", "10.99.0.2", "--lport", "1999",
                                                "--verb", "3"},
                                               std::move(opts));
  // Ends the other openvpn on each way out of the test, a failed ASSERT included. It is declared
  // after the child it points to and is therefore destroyed before it.
  struct Reaper {
    platform::ChildProcess* child;
    ~Reaper() { child->signalGroup(SIGKILL); }
  } reaper{foreign.get()};
  const auto foreignAddress = [] { return testbed::sh("ip -4 addr show dev nelvo0 | grep -q 10.99.0.1") == 0; };
  // The device must be held before the engine starts, or the engine could get it first and
  // connect.
  ASSERT_TRUE(waitFor(foreignAddress, Millis(30000)));

  start();
  ASSERT_TRUE(waitFor([&] { return !errors_.empty(); })) << log();
  platform::runLoopFor(Millis(1000));
  EXPECT_EQ(errors_, (std::vector<std::string>{VexaOpenVpnStreamHandler::kDeviceBusyText})) << log();
  EXPECT_EQ(state(), "disconnected");
  // nothingLeft() can't be used here, since the device and a running openvpn are meant to remain.
  // The three checks show that the clean-up after the failure took neither the process, the device
  // nor its address.
  EXPECT_TRUE(foreign->isRunning());
  EXPECT_TRUE(OpenVpnTestBed::deviceExists());
  EXPECT_TRUE(foreignAddress());
}

TEST_F(RealEngine, HostileProfilesNeverLoadCodeTouchFilesOrSendFileLines) {
  const std::string base = bed_->clientProfile();
  // The opening tag with its line end is six characters long. The second case cuts them off with
  // substr(6) and puts a quoted tag in their place.
  const std::string ca = "<ca>\r\n" + testbed::readAll(bed_->file("ca.crt")) + "</ca>\r\n";
  const std::string plugin = "plugin " + bed_->file("evil.so") + " run\r\n";
  const std::string precious = bed_->file("precious.txt");
  const std::string secretFile = bed_->file("secret-lines.txt");
  std::string inlineCredentials = base;
  // The 16 characters are "auth-user-pass" (14) and its line end (2). They make way for an inline
  // block with the right credentials, followed by a second directive that names a file. A profile
  // without the line would make replace() throw.
  inlineCredentials.replace(inlineCredentials.find("auth-user-pass\r\n"), 16,
                            std::string("<auth-user-pass>\r\n") + OpenVpnTestBed::kUser + "\r\n" +
                                OpenVpnTestBed::kPassword + "\r\n</auth-user-pass>\r\nauth-user-pass " +
                                secretFile + "\r\n");
  const struct {
    const char* what;
    std::string profile;
    // Empty in the inline case: startWith() then passes no password, so a connect shows that it
    // came from the block in the profile.
    std::string password;
  } cases[] = {
      {"byte-order mark before a plugin", "\xEF\xBB\xBF" + plugin + base, OpenVpnTestBed::kPassword},
      {"quoted inline tag followed by a plugin", "\"<ca>\"\r\n" + ca.substr(6) + plugin + base,
       OpenVpnTestBed::kPassword},
      {"genkey over a user's file", "genkey secret " + precious + "\r\n" + base, OpenVpnTestBed::kPassword},
      {"a credentials file beside the inline credentials", inlineCredentials, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written anew for each case, so damage done by one case can't show up in the
    // next.
    std::ofstream(precious) << "the user's own text\n";
    std::ofstream(secretFile) << "first-line-of-a-file\nsecond-line-of-a-file\n";
    errors_.clear();
    startWith(c.profile, c.password);
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
        << log();
    // The added lines must not stop the profile from working either: each case is expected to
    // connect.
    EXPECT_TRUE(errors_.empty()) << errors_.front() << "\n" << log();
    EXPECT_EQ(log().find("PLUGIN"), std::string::npos) << log();
    EXPECT_EQ(testbed::readAll(precious), "the user's own text\n");
    // Both lines of the file contain this text, so one search finds either of them among what the
    // server received.
    EXPECT_EQ(bed_->receivedCredentials().find("line-of-a-file"), std::string::npos);
    stop();
  }
  // Shows that the server's record does get filled. With an empty record the search above would
  // pass without proving anything.
  EXPECT_NE(bed_->receivedCredentials().find(OpenVpnTestBed::kUser), std::string::npos);
}

// What the caller address service of the test bed saw as this client's
// address on one connection ("" when it did not answer).
std::string callerAddressSeenOnce() {
  // SOCK_CLOEXEC keeps the descriptor from passing to an openvpn started meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Ten seconds for a single read or write. On Linux the send limit also bounds connect(), so an
  // address that drops packets can't block the test for minutes.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(7001);
  ::inet_pton(AF_INET, OpenVpnTestBed::kCallerAddressServiceAddress, &to.sin_addr);
  std::string seen;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    char buf[64];
    // Reads until the service closes the connection. A timeout or an error ends the loop as well,
    // and what came before it is kept.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return seen;
}

// The same, asked again until the service answers (it may still be starting),
// for at most 30 s.
std::string callerAddressSeen() {
  std::string seen;
  // The predicate stores each answer in `seen`, so after a timeout the result is the "" of the
  // last try.
  platform::runLoopUntil([&] { return !(seen = callerAddressSeenOnce()).empty(); }, Millis(30000));
  return seen;
}

// Routes of the profile that send traffic around the tunnel ("net_gateway")
// are dropped: an outside service sees the tunnel's address, not the
// client's own. So is a host route to a server the profile lists but never
// connects to: that host's traffic goes through the tunnel too.
TEST_F(RealEngine, RoutesAroundTheTunnelAreDroppedAndTheOutsideSeesTheTunnelsAddress) {
  ASSERT_EQ(bed_->startCallerAddressService(), "");
  ASSERT_EQ(callerAddressSeen(), OpenVpnTestBed::kClientVethAddress) << "the service must answer before connecting";
  const std::string service = OpenVpnTestBed::kCallerAddressServiceAddress;
  const struct {
    const char* what;
    std::string routes;
  } cases[] = {
      {"the four quarters through net_gateway",
       "route 0.0.0.0 192.0.0.0 net_gateway\r\nroute 64.0.0.0 192.0.0.0 net_gateway\r\n"
       "route 128.0.0.0 192.0.0.0 net_gateway\r\nroute 192.0.0.0 192.0.0.0 net_gateway\r\n"},
      {"a host route through net_gateway", "route " + service + " 255.255.255.255 net_gateway\r\n"},
      {"the server's own host route beside them",
       "route 10.250.0.1 255.255.255.255 net_gateway\r\nroute " + service + " 255.255.255.255 net_gateway\r\n"},
      {"redirect-gateway without IPv4", "redirect-gateway def1 !ipv4\r\n"},
      {"an extra remote routed through net_gateway",
       "remote " + service + " 1194\r\nroute " + service + " 255.255.255.255 net_gateway\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors_.clear();
    startWith(bed_->clientProfile() + c.routes);
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
        << log();
    ASSERT_TRUE(errors_.empty()) << errors_.front() << "\n" << log();
    const std::string seen = callerAddressSeen();
    EXPECT_EQ(seen.rfind("10.251.0.", 0), 0u) << "the outside saw " << seen << "\n" << log();
    stop();
    // The client's own address must be back after the stop, which also gives the next case the
    // same starting point.
    EXPECT_EQ(callerAddressSeen(), OpenVpnTestBed::kClientVethAddress);
  }
}

// The same routes pushed by the server are ignored, and so is a pushed
// redirect-gateway that would drop IPv4 from the tunnel.
TEST_F(RealEngine, PushedRoutesAroundTheTunnelAreIgnored) {
  ASSERT_EQ(bed_->startCallerAddressService(), "");
  const std::string service = OpenVpnTestBed::kCallerAddressServiceAddress;
  ASSERT_EQ(bed_->startPushingServer({"route 0.0.0.0 192.0.0.0 net_gateway", "route 64.0.0.0 192.0.0.0 net_gateway",
                                      "route 128.0.0.0 192.0.0.0 net_gateway", "route 192.0.0.0 192.0.0.0 net_gateway",
                                      "route " + service + " 255.255.255.255 net_gateway",
                                      "redirect-gateway def1 !ipv4"}),
            "");
  startWith(bed_->pushingServerProfile());
  ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
      << log();
  ASSERT_TRUE(errors_.empty()) << errors_.front() << "\n" << log();
  const std::string seen = callerAddressSeen();
  EXPECT_EQ(seen.rfind(OpenVpnTestBed::kPushingServerTunnelPrefix, 0), 0u) << "the outside saw " << seen << "\n"
                                                                            << log();
  // openvpn's own note that it dropped the option. Without it the test would also pass if the
  // server had pushed nothing.
  EXPECT_NE(log().find("Pushed option removed by filter: 'route 0.0.0.0 192.0.0.0 net_gateway'"), std::string::npos)
      << log();
  stop();
}

TEST_F(RealEngine, AProfileWithoutAServerFailsBeforeOpenVpnStartsAndWritesNothing) {
  // An empty text, a profile with no remote line and a few bytes that are no profile at all. The
  // last string has six bytes, as a string made from a literal ends at its \x00.
  for (const std::string& profile : {std::string(), std::string("client\ndev tun\n"), std::string("\x7f\x45\x4c\x46\x02\x01\x00")}) {
    std::exception_ptr failure;
    try {
      startWith(profile);
    } catch (...) {
      // The exception is kept instead of ending the test, so the checks below can look at what the
      // failed start left behind.
      failure = std::current_exception();
    }
    EXPECT_TRUE(failure);
    EXPECT_FALSE(fs::exists(service_->engine()->profileDir() + "/test-server.ovpn"));
    EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
    EXPECT_EQ(state(), "disconnected");
  }
}

// The working profile (with the server's keys) lives only while its tunnel
// does; the log files keep no user name, no counter lines and no e-mail.
class RealEngineLogs : public RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    // GTEST_SKIP in the base returns only from the base's SetUp(), so the skip has to be asked for
    // here.
    if (IsSkipped()) return;
    platform::runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(AppLogger::fileLoggingActive());
  }
  // The base goes first, so that the engine is disposed while file logging is still on. Logging is
  // then switched off and reset, as the logger outlives the fixture.
  void TearDown() override {
    RealEngine::TearDown();
    platform::runTask(AppLogger::setFileLoggingEnabled(false));
    AppLogger::resetForTests();
  }
  // Sorted because a directory iterator promises no order, and the tests compare the result with a
  // fixed list.
  static std::vector<std::string> profiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".ovpn") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // errors_ must be empty before the call: an old error would end the wait at once and fail the
  // check after it.
  void connected() {
    start();
    ASSERT_TRUE(waitFor([&] { return service_->engine()->connectionState() == "connected" || !errors_.empty(); }))
        << log();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
  }
  // Lines of openvpn's log that still show the user name or a byte-count
  // request.
  static std::vector<std::string> echoesIn(const std::string& profileDir) {
    return linesHolding(profileDir, {"bytecount", std::string("\"") + OpenVpnTestBed::kUser + "\""});
  }
  // Lines of the log files in `dir` that hold one of `words`.
  static std::vector<std::string> linesHolding(const std::string& dir, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::istringstream text(testbed::readAll(entry.path().string()));
      for (std::string line; std::getline(text, line);)
        for (const auto& word : words)
          if (line.find(word) != std::string::npos) out.push_back(entry.path().filename().string() + ": " + line);
    }
    return out;
  }
};

TEST_F(RealEngineLogs, NoWorkingProfileOutlivesItsTunnelAndTheLogsKeepNothingOfTheUser) {
  const std::string quotedUser = std::string("\"") + OpenVpnTestBed::kUser + "\"";
  // Written before anything connects; the end of the test looks for this line in the log files
  // with the address redacted.
  AppLogger::info("Signed in as carol.owner@example.test", "auth");

  // Connect and disconnect, with a few counter intervals in between.
  connected();
  const std::string profileDir = service_->engine()->profileDir();
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{"test-server.ovpn"});
  const std::size_t seen = statuses_.size();
  // Three more updates mean that counters have kept arriving, so there are byte-count lines to be
  // masked.
  ASSERT_TRUE(waitFor([&] { return statuses_.size() >= seen + 3; }, Millis(30000)));
  EXPECT_TRUE(linesHolding(profileDir, {quotedUser}).empty()) << linesHolding(profileDir, {quotedUser}).front();
  EXPECT_NE(log().find("MANAGEMENT: CMD 'username *"), std::string::npos) << "openvpn echoed the name, masked\n"
                                                                            << log();
  // openvpn echoes each byte-count request too; each is masked once openvpn
  // confirms it.
  EXPECT_TRUE(waitFor([&] { return echoesIn(profileDir).empty(); })) << echoesIn(profileDir).front();
  EXPECT_NE(log().find("MANAGEMENT: CMD '***********'"), std::string::npos) << log();
  stop();
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{}) << "after a disconnect";
  EXPECT_TRUE(echoesIn(profileDir).empty()) << "after a disconnect: " << echoesIn(profileDir).front();

  // openvpn killed under the tunnel.
  connected();
  ASSERT_EQ(::kill(*service_->engine()->processId(), SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !errors_.empty(); }));
  // The clean-up after a lost tunnel runs on its own; its end is not announced.
  EXPECT_TRUE(waitFor([&] { return profiles(profileDir).empty(); })) << "after openvpn was killed";
  EXPECT_TRUE(waitFor([&] { return echoesIn(profileDir).empty(); }))
      << "after openvpn was killed: " << echoesIn(profileDir).front();
  // Waits until the lost tunnel is announced as ended. Only then are the errors cleared, so the
  // expected one doesn't disturb the next connect.
  ASSERT_TRUE(waitFor([&] { return !stages_.empty() && stages_.back() == "disconnected"; }));
  errors_.clear();

  // Exit while connected.
  connected();
  // No stop() before it: the dispose alone has to end the tunnel and clear up. The checks after it
  // don't wait, as it returns only when the engine is done.
  testbed::disposeEngineAndWait(service_);
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{}) << "after the exit";
  EXPECT_TRUE(echoesIn(profileDir).empty()) << "after the exit: " << echoesIn(profileDir).front();

  // A profile a killed program left behind goes at the next start.
  // So does an echo a killed program left unmasked in openvpn's log.
  std::ofstream(profileDir + "/left-by-a-crash.ovpn") << "remote 192.0.2.1\n";
  // Opened for appending, so the real log stays and the two lines stand at its end, as if written
  // last.
  std::ofstream(profileDir + "/openvpn.log", std::ios::app)
      << "2026-12-15 05:00:01 MANAGEMENT: CMD 'username \"Auth\" " << quotedUser << "'\n"
      << "2026-12-15 05:00:01 MANAGEMENT: CMD 'bytecount 2'\n";
  // Makes sure the search sees both lines, one by the quoted user name and one by the byte-count
  // word. Otherwise their absence later would prove nothing.
  ASSERT_EQ(echoesIn(profileDir).size(), 2u);
  stageSub_.cancel();
  statusSub_.cancel();
  // A second service over the same folders stands in for the next start of the program. The old
  // listeners are cancelled first and new ones are attached, since the streams belong to the
  // service.
  service_ = LinuxVpnService::create();
  stageSub_ = service_->vpnStageStream().listen([this](const VpnPlatformStage& s) { stages_.push_back(s.text()); });
  statusSub_ = service_->vpnStatusStream().listen([this](const VpnStatusUpdate& u) {
    if (u.error) errors_.push_back(*u.error);
  });
  // The start's look for a tunnel of a previous run brings the engine up.
  EXPECT_FALSE(platform::runTask(service_->endLeftoverTunnel(), Millis(30000)));
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{}) << "at the next start";
  EXPECT_TRUE(echoesIn(profileDir).empty()) << "at the next start: " << echoesIn(profileDir).front();
  connected();
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{"test-server.ovpn"});
  stop();
  EXPECT_EQ(profiles(profileDir), std::vector<std::string>{});

  const std::optional<std::string> logDir = AppLogger::logDirectoryPath();
  ASSERT_TRUE(logDir);
  const auto leaks = linesHolding(*logDir, {"bytecount", quotedUser, "username \"Auth\" \"", "@example.test"});
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  // The counterpart of the leak check: an empty log folder would have no leaks either. This line
  // must be there, with the address replaced.
  EXPECT_FALSE(linesHolding(*logDir, {"Signed in as [REDACTED_EMAIL]"}).empty()) << "the log files were written";
  EXPECT_TRUE(linesHolding(profileDir, {quotedUser}).empty()) << "openvpn's own log";
  EXPECT_TRUE(echoesIn(profileDir).empty()) << echoesIn(profileDir).front();
}

}  // namespace
}  // namespace nelvo

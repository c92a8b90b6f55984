// The engine and the Linux platform service against the scripted fake
// openvpn: management dialogue, stop and kill, a tunnel that dies, a refused
// password. System commands are recorded, never run.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/openvpn/vexa_openvpn_stream_handler.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/io/environment.h"
#include "tests/fakes/engine_env.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;
using platform::Millis;

std::string fakeOpenvpnProgram() { return (fs::path(platform::executableDir()) / "fake_openvpn").string(); }

// Holds a quote, a space and a backslash, which need quoting or escaping in a management command.
// It must come out at the fake exactly as it went in.
constexpr const char* kPassword = "p\"a ss\\w0rd";

// Each test writes a script, drives the service through start and stop, and then compares what the
// streams delivered with what the fake recorded. Child processes and sockets are real while the
// engine's timers follow clock_, so nothing moves unless pump runs.
class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fakeOpenvpnProgram())) GTEST_SKIP() << "fake_openvpn not built beside the tests";
    env_ = std::make_unique<testbed::EngineEnv>(fakeOpenvpnProgram());
    script_ = env_->root() + "/script.txt";
    record_ = env_->root() + "/record.txt";
    ::setenv("FAKE_OPENVPN_SCRIPT", script_.c_str(), 1);
    ::setenv("FAKE_OPENVPN_RECORD", record_.c_str(), 1);
    // Joins the arguments with single spaces for searching and answers every command with exit
    // code 1 and no output. It is installed before the service is created, so no command of the
    // service gets past it.
    AppServices::current().engine.systemCommandRunner = [this](std::vector<std::string> argv) {
      std::string line;
      for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
      commands_.push_back(line);
      // "ip link show" finds no device.
      return platform::ready(platform::ProcessResult{1, "", ""});
    };
    service_ = LinuxVpnService::create();
    stageSub_ = service_->vpnStageStream().listen([this](const VpnPlatformStage& s) { stages_.push_back(s.text()); });
    // An update carrying an error goes to errors_ alone, even if it has a status as well.
    statusSub_ = service_->vpnStatusStream().listen([this](const VpnStatusUpdate& u) {
      if (u.error) errors_.push_back(*u.error);
      else if (u.status) statuses_.push_back(*u.status);
    });
  }

  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and then no service exists.
    if (service_) {
      // Disposal is asynchronous and needs the loop and the clock to move, so it is pumped to its
      // end while the subscriptions, the command recorder and the environment are still in place.
      testbed::disposeEngineAndWait(service_, [this](const std::function<bool()>& done) { pump(done); });
    }
    stageSub_.cancel();
    statusSub_.cancel();
    service_.reset();
    AppServices::current().engine.systemCommandRunner = nullptr;
    ::unsetenv("FAKE_OPENVPN_SCRIPT");
    ::unsetenv("FAKE_OPENVPN_RECORD");
    env_.reset();
  }

  // Runs the loop and moves virtual time in small steps (child processes and
  // sockets are real; the engine's timers are virtual).
  bool pump(const std::function<bool()>& done, Millis realLimit = Millis(20000)) {
    // The limit counts real time, so a condition that never comes true ends the wait however far
    // the virtual clock has moved.
    const auto end = std::chrono::steady_clock::now() + realLimit;
    while (std::chrono::steady_clock::now() < end) {
      // Handles whatever is ready without blocking. Due timers run next, and only then is the
      // condition checked, so it sees the effects of both.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      clock_->runPending();
      if (done()) return true;
      // Each round adds 5 virtual milliseconds for a sleep of 0.3 real ones. A ten-second grace
      // period is thus 2000 rounds, often about a second, while the sleep gives the real child
      // time to act.
      clock_->advance(Millis(5));
      ::usleep(300);
    }
    return done();
  }
  void pumpFor(Millis virtualTime) {
    // Waiting 500 virtual milliseconds takes 100 steps of pump, and work that is already due is
    // handled on the way.
    const auto until = clock_->monotonicNow() + virtualTime;
    pump([&] { return clock_->monotonicNow() >= until; });
  }

  // Replaces the earlier script, and the stream closes with the statement, so the text is complete
  // before the next start.
  void writeScript(const std::string& text) { std::ofstream(script_, std::ios::trunc) << text; }

  VpnConfig config(const std::string& password = kPassword) {
    VpnConfig c;
    // The bare auth-user-pass line leaves the credentials out of the profile, so they have to
    // travel over the management socket.
    c.config = "client\nremote 10.250.0.1 1194\nauth-user-pass\n";
    c.username = "alice";
    c.password = password;
    c.serverAlias = "de-fra-01";
    return c;
  }

  // Starts and waits for the start call (not for the tunnel).
  void start(const VpnConfig& c) {
    // Has three states: no value while the call runs, an empty string on success, the error text
    // on failure. It is shared because the spawned task may outlive this function if the wait
    // gives up.
    auto done = std::make_shared<std::optional<std::string>>();
    // The lambda captures nothing and takes all it needs as parameters, which the coroutine frame
    // keeps after the lambda itself is gone.
    platform::spawn([](std::shared_ptr<LinuxVpnService> s, VpnConfig cfg,
                       std::shared_ptr<std::optional<std::string>> d) -> platform::Task<void> {
      try {
        co_await s->startVpn(cfg);
        *d = "";
      } catch (const std::exception& e) {
        *d = e.what();
      }
    }(service_, c, done));
    ASSERT_TRUE(pump([&] { return done->has_value(); }));
    ASSERT_EQ(**done, "");
  }
  void stop() {
    auto done = std::make_shared<bool>(false);
    platform::spawn([](std::shared_ptr<LinuxVpnService> s, std::shared_ptr<bool> d) -> platform::Task<void> {
      co_await s->stopVpn();
      *d = true;
    }(service_, done));
    ASSERT_TRUE(pump([&] { return *done; }, Millis(30000)));
  }
  std::string state() { return service_->engine() ? service_->engine()->connectionState() : "none"; }
  // Keeps the lines whose first field is exactly kind and strips that field with its tab: for
  // "signal", a line of signal and SIGTERM gives "SIGTERM". The record file spans all runs of a
  // test, so counts add up over restarts.
  std::vector<std::string> recordLines(const std::string& kind) {
    std::vector<std::string> out;
    std::ifstream f(record_);
    for (std::string line; std::getline(f, line);)
      if (line.rfind(kind + "\t", 0) == 0) out.push_back(line.substr(kind.size() + 1));
    return out;
  }

  // Declared first and so destroyed last, after the service and the environment whose timers use
  // it.
  platform::ScopedVirtualClock clock_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::string script_, record_;
  std::vector<std::string> commands_;
  std::shared_ptr<LinuxVpnService> service_;
  platform::Subscription stageSub_, statusSub_;
  std::vector<std::string> stages_, errors_;
  std::vector<VpnStatus> statuses_;
};

// Ends without a closing step, so each test appends its own: wait for a signal, exit, or send more
// output.
constexpr const char* kConnectedScript =
    "hold\n"
    "auth\n"
    "log Initialization Sequence Completed\n"
    "state CONNECTED SUCCESS,10.251.0.2,10.250.0.1,1194,,\n"
    "bytecount 1200 3400\n";

TEST_F(FakeEngine, ConnectsOverManagementAndStopsWithSigterm) {
  writeScript(std::string(kConnectedScript) + "wait-signal\n");
  start(config());
  // The byte counters follow the connected state in the script, so the state alone would be too
  // early for the status checks.
  ASSERT_TRUE(pump([&] { return state() == "connected" && !statuses_.empty(); })) << state();
  // The first entry is the stage reported before the connect, not the end of a run.
  EXPECT_EQ(stages_, (std::vector<std::string>{"disconnected", "connecting", "connected"}));
  EXPECT_EQ(statuses_.back().byte_in, "1200");
  EXPECT_EQ(statuses_.back().byte_out, "3400");
  // The hold is released and the credentials answered over the socket.
  const auto commands = recordLines("mgmt-in");
  // Three opening commands and the two credential answers make five; the assertion also guards the
  // indexing below.
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[0], "state on");
  EXPECT_EQ(commands[1], "bytecount 2");
  EXPECT_EQ(commands[2], "hold release");
  EXPECT_EQ(recordLines("auth-user"), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(recordLines("auth-pass"), (std::vector<std::string>{kPassword}));
  const std::string profileDir = service_->engine()->profileDir();
  EXPECT_TRUE(testbed::EngineEnv::filesHolding(profileDir, kPassword).empty());
  // Looks for the plain tail of the password too, which would still match a copy whose quote or
  // backslash had been escaped.
  EXPECT_TRUE(testbed::EngineEnv::filesHolding(profileDir, "w0rd").empty());
  // Has to be read now, since the engine gives no process id once the child has ended.
  const int pid = *service_->engine()->processId();

  stop();
  EXPECT_EQ(recordLines("signal"), (std::vector<std::string>{"SIGTERM"}));
  // A recorded exit means the fake ended by itself on the SIGTERM; after a SIGKILL there would be
  // no such line.
  EXPECT_EQ(recordLines("exit"), (std::vector<std::string>{"0"}));
  pumpFor(Millis(500));
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(stages_.back(), "disconnected");
  // One from before the connect and one from the stop, so the stop was reported just once.
  EXPECT_EQ(std::count(stages_.begin(), stages_.end(), "disconnected"), 2);
  // Signal 0 only asks whether the process exists. An unreaped child would still answer, so a
  // failure here shows that it has ended and been collected.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(fs::exists(VexaOpenVpnConfigSetup::managementSocketDirectory() + "/openvpn-mgmt.sock"));
  // The sweep only touches our device and routes through it.
  for (const auto& c : commands_) {
    EXPECT_EQ(c.find("pkill"), std::string::npos) << c;
    if (c.find(" route del ") != std::string::npos) {
      EXPECT_NE(c.find("dev nelvo0"), std::string::npos) << c;
    }
  }
}

TEST_F(FakeEngine, AChildIgnoringSigtermIsKilledAfterTenSeconds) {
  writeScript(std::string("ignore-sigterm\n") + kConnectedScript + "wait-signal\n");
  start(config());
  ASSERT_TRUE(pump([&] { return state() == "connected"; }));
  const auto before = clock_->monotonicNow();
  stop();
  // Both readings come from the virtual clock, so the full grace period is checked without sitting
  // through it.
  EXPECT_GE(clock_->monotonicNow() - before, VexaOpenVpnService::kStopGrace);
  EXPECT_EQ(recordLines("signal"), (std::vector<std::string>{"SIGTERM ignored"}));
  EXPECT_TRUE(recordLines("exit").empty());  // ended by SIGKILL
  pumpFor(Millis(500));
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(state(), "disconnected");
}

// openvpn's output runs behind its management socket: a busy machine can
// deliver the start's last lines after the stop has begun. A stop that has
// said "disconnected" stays there.
TEST_F(FakeEngine, OutputArrivingAfterTheStopDoesNotBringTheTunnelBack) {
  writeScript(std::string("ignore-sigterm\n") + kConnectedScript +
              "wait-sigterm\n"
              "stdout Initialization Sequence Completed\n"
              "state CONNECTED SUCCESS,10.251.0.2,10.250.0.1,1194,,\n"
              "bytecount 1300 3500\n"
              "sleep 300\n"
              "exit 0\n");
  start(config());
  ASSERT_TRUE(pump([&] { return state() == "connected"; }));
  // Marks where the updates from after the stop begin, so that the loop below leaves out those of
  // the connected phase.
  const std::size_t statusesBefore = statuses_.size();
  stop();
  pumpFor(Millis(500));
  // A late line taken for a new connection would add a second "connected" at the end.
  EXPECT_EQ(stages_, (std::vector<std::string>{"disconnected", "connecting", "connected", "disconnected"}));
  EXPECT_EQ(state(), "disconnected");
  for (std::size_t i = statusesBefore; i < statuses_.size(); ++i) {
    EXPECT_NE(statuses_[i].byte_in, "1300") << "counters of a stopped run reported";
  }
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(FakeEngine, ATunnelThatDiesIsReportedOnceAndTheNextConnectWorks) {
  // The fake exits with code 1 after 300 milliseconds, without having been asked to stop.
  writeScript(std::string(kConnectedScript) + "sleep 300\nexit 1\n");
  start(config());
  ASSERT_TRUE(pump([&] { return state() == "connected"; }));
  ASSERT_TRUE(pump([&] { return !errors_.empty(); }));
  // Leaves three virtual seconds in which a second report of the same loss would show up.
  pumpFor(Millis(3000));
  EXPECT_EQ(errors_, (std::vector<std::string>{"VPN connection lost"}));
  EXPECT_EQ(state(), "disconnected");
  EXPECT_FALSE(service_->engine()->processId().has_value());

  writeScript(std::string(kConnectedScript) + "wait-signal\n");
  start(config());
  ASSERT_TRUE(pump([&] { return state() == "connected"; }));
  stop();
  // errors_ is never cleared, so a size of 1 means that the second connect and its stop added
  // nothing.
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(FakeEngine, ARefusedPasswordEndsTheAttemptOnceWithoutRetry) {
  // The fake accepts only the password named in its auth step, and the config below sends another.
  writeScript("hold\nauth alice right\nwait-signal\n");
  start(config("wrong"));
  ASSERT_TRUE(pump([&] { return !errors_.empty(); }));
  pumpFor(Millis(5000));
  EXPECT_EQ(errors_, (std::vector<std::string>{VexaOpenVpnStreamHandler::kAuthFailedText}));
  EXPECT_EQ(state(), "disconnected");
  // The fake records its arguments once per launch, so one line means that no second process was
  // tried.
  EXPECT_EQ(recordLines("argv").size(), 1u);
  EXPECT_EQ(std::count(stages_.begin(), stages_.end(), "connecting"), 1);
}

// After a refused run the state machine stops the engine, which by then
// runs no child. That stop belongs to the run that ended: the next run's
// refusal, known only from its log once it has exited, is still said.
TEST_F(FakeEngine, AStopAfterTheRunEndedLeavesTheNextRefusalSaid) {
  // There is no auth step: the refusal stands only in the log, and the exit code 0 gives no hint
  // of it.
  writeScript("hold\nlog AUTH: Received control message: AUTH_FAILED\nexit 0\n");
  for (std::size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    start(config());
    // Errors add up over both rounds, so round 2 needs a second message. If the earlier stop
    // silenced it, the size would stay at 1 and the wait would run out.
    ASSERT_TRUE(pump([&] { return errors_.size() == run && state() == "disconnected"; }, Millis(30000)));
    EXPECT_EQ(errors_.back(), VexaOpenVpnStreamHandler::kAuthFailedText);
    stop();
  }
  EXPECT_EQ(recordLines("argv").size(), 2u);
}

TEST_F(FakeEngine, ConnectWhileAStartIsStillUnderWayReplacesIt) {
  // Never reports a connection, so the first start stays unfinished until it is replaced.
  writeScript("hold\nwait-signal\n");
  start(config());
  // The third command is the hold release, so the first child is in the middle of its dialogue
  // when the second connect arrives.
  ASSERT_TRUE(pump([&] { return recordLines("mgmt-in").size() >= 3; }));
  const int first = *service_->engine()->processId();
  writeScript(std::string(kConnectedScript) + "wait-signal\n");
  start(config());
  ASSERT_TRUE(pump([&] { return state() == "connected"; }));
  EXPECT_NE(::kill(first, 0), 0);
  pumpFor(Millis(500));
  // The replaced start's kill is the engine's own doing: no error.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  // The "disconnected" in the middle closes the replaced attempt; the new one then goes through
  // its own "connecting".
  EXPECT_EQ(stages_, (std::vector<std::string>{"disconnected", "connecting", "disconnected", "connecting",
                                               "connected"}));
  stop();
}

}  // namespace
}  // namespace nelvo

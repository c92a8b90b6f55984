// What an exit means, what the log tail and the status poll detect, and the
// small mapping tables of the platform service.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_file_monitor.h"
#include "core/services/openvpn/vexa_openvpn_process_exit_handler.h"
#include "core/services/openvpn/vexa_openvpn_state_mapper.h"
#include "core/services/openvpn/vpn_connect_credential_resolver.h"
#include "core/services/tap/tap_adapter_error_patterns.h"
#include "core/services/tap/vexa_openvpn_tap_recovery.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

struct ExitCase {
  const char* name;
  std::string state;
  bool manual;
  VexaOpenVpnExitContext exit;
  std::optional<std::string> logReason;  // what the engine finds in the log
  std::vector<std::string> reported;
  bool cleanedUp;
  std::string finalState;
  bool manualAfter;
};

TEST(VexaOpenVpnProcessExitHandler, Table) {
  const std::vector<ExitCase> cases = {
      {"code 0 while connecting", "connecting", false, {0, true, false, false}, std::nullopt, {}, true,
       "disconnected", false},
      {"code 0 after a refused password", "connecting", false, {0, true, false, false},
       "AUTH_FAILED: Authentication failed - please check your credentials and try again.",
       {"AUTH_FAILED: Authentication failed - please check your credentials and try again."}, true, "disconnected",
       false},
      {"code 1 with a reason in the log", "connecting", false, {1, true, false, false},
       "Authentication failed - please check your credentials and try again.",
       {"Authentication failed - please check your credentials and try again."}, true, "disconnected", false},
      {"code 1 without a reason", "connecting", false, {1, true, false, false}, std::nullopt,
       {"VPN configuration error or authentication failed"}, true, "disconnected", false},
      {"code 2", "connecting", false, {2, true, false, false}, std::nullopt,
       {"VPN network error or server unreachable"}, true, "disconnected", false},
      {"code 3", "connecting", false, {3, true, false, false}, std::nullopt, {"VPN initialization failed"}, true,
       "disconnected", false},
      {"signal -9 nobody asked for", "connecting", false, {-9, true, false, false}, std::nullopt,
       {"VPN process terminated unexpectedly (exit code: -9)"}, true, "disconnected", false},
      {"-1 during a manual disconnect", "connecting", true, {-1, true, false, false}, std::nullopt, {}, true,
       "disconnected", false},
      {"ended by the engine (stop, force kill, clean-up)", "connecting", true, {-9, true, true, false},
       std::nullopt, {}, true, "disconnected", false},
      {"ended by the engine while connected", "connected", true, {0, true, true, true}, std::nullopt, {}, true,
       "disconnected", false},
      {"tunnel died while connected", "connected", false, {-9, true, false, true}, std::nullopt,
       {"VPN connection lost"}, true, "disconnected", false},
      {"died while reconnecting after being connected", "connecting", false, {0, true, false, true}, std::nullopt,
       {"VPN connection lost"}, true, "disconnected", false},
      {"an earlier child", "connecting", false, {-9, false, false, false}, std::nullopt, {}, false, "connecting",
       false},
  };
  for (const auto& c : cases) {
    std::string state = c.state;
    bool manual = c.manual;
    std::vector<std::string> reported;
    int cleanups = 0, watchdogCancels = 0, resets = 0;
    VexaOpenVpnProcessExitHandlerCallbacks cb;
    cb.state = [&] { return state; };
    cb.hasProcess = [] { return true; };
    cb.manualDisconnect = [&] { return manual; };
    cb.setManualDisconnect = [&](bool v) { manual = v; };
    cb.cancelWatchdog = [&] { ++watchdogCancels; };
    cb.resetCounters = [&] { ++resets; };
    cb.updateState = [&](const std::string& s) { state = s; };
    cb.cleanUp = [&]() -> platform::Task<void> {
      ++cleanups;
      return platform::readyVoid();
    };
    cb.reportError = [&](const std::string& t) { reported.push_back(t); };
    const auto reason = c.logReason;
    cb.resolveExitMessage = [reason](int) { return platform::ready(reason); };
    VexaOpenVpnProcessExitHandler handler(cb);
    platform::runTask(handler.handle(c.exit));
    EXPECT_EQ(reported, c.reported) << c.name;
    EXPECT_EQ(cleanups > 0, c.cleanedUp) << c.name;
    EXPECT_EQ(state, c.finalState) << c.name;
    EXPECT_EQ(manual, c.manualAfter) << c.name;
  }
}

class FileMonitorTest : public ::testing::Test {
 protected:
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  VexaOpenVpnFileMonitor monitor;
  std::string state = "connecting";
  int activity = 0, connected = 0, disconnected = 0;
  std::vector<std::string> fatal;

  void startTail() {
    monitor.startLogMonitoring(
        [this] { return state; }, [this] { ++activity; },
        [this] {
          ++connected;
          state = "connected";
        },
        [this](std::string line) -> platform::Task<void> {
          fatal.push_back(line);
          return platform::readyVoid();
        },
        dir.path());
  }
  void startPoll() {
    monitor.startStatusMonitoring([this] { return state; }, [this] { ++connected; },
                                  [this] { ++disconnected; }, dir.path());
  }
  void appendLog(const std::string& text) { std::ofstream(dir.file("openvpn.log"), std::ios::app) << text; }
};

TEST_F(FileMonitorTest, TailForwardsNewLinesPassesFatalOnesAndDetectsTheTunnel) {
  startTail();
  appendLog("2026 line one\n\n   \nCannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)\nAUTH: Rec");
  clock->advance(Millis(250));
  EXPECT_EQ(activity, 2);
  EXPECT_EQ(fatal, (std::vector<std::string>{"Cannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)"}));
  // A line cut in the middle of a write is read once it is complete.
  appendLog("eived control message: AUTH_FAILED\nInitialization Sequence Completed\n");
  clock->advance(Millis(250));
  EXPECT_EQ(fatal.back(), "AUTH: Received control message: AUTH_FAILED");
  EXPECT_EQ(activity, 4);
  EXPECT_EQ(connected, 1);
  EXPECT_FALSE(monitor.logPollActive());
  clock->advance(Millis(1000));
  EXPECT_EQ(connected, 1);
}

TEST_F(FileMonitorTest, ANewShorterLogIsReadFromTheStart) {
  appendLog(std::string(4000, 'x') + "\n");
  startTail();
  clock->advance(Millis(250));
  std::remove(dir.file("openvpn.log").c_str());
  appendLog("Exiting due to fatal error\n");
  clock->advance(Millis(250));
  EXPECT_EQ(fatal, (std::vector<std::string>{"Exiting due to fatal error"}));
}

TEST_F(FileMonitorTest, FatalLineTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Cannot ioctl TUNSETIFF tun: Operation not permitted", true},
      {"ERROR: Cannot open TUN/TAP dev /dev/net/tun: Operation not permitted", true},
      {"Operation not permitted", false},
      {"AUTH: Received control message: AUTH_FAILED", true},
      {"Exiting due to fatal error", true},
      {"TLS Error: TLS handshake failed", false},
      {"Initialization Sequence Completed", false},
  };
  for (const auto& [line, fatalLine] : cases) EXPECT_EQ(VexaOpenVpnFileMonitor::isFatalLogLine(line), fatalLine) << line;
}

TEST_F(FileMonitorTest, TailAndPollStopAtTheirTimeLimits) {
  startTail();
  startPoll();
  clock->advance(Millis(74999));
  EXPECT_TRUE(monitor.statusPollActive());
  clock->advance(Millis(1));
  EXPECT_FALSE(monitor.statusPollActive());
  EXPECT_TRUE(monitor.logPollActive());
  clock->advance(Millis(45000));
  EXPECT_FALSE(monitor.logPollActive());
  appendLog("Initialization Sequence Completed\n");
  clock->advance(Millis(1000));
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(state, "connecting");
}

TEST_F(FileMonitorTest, StatusPollTable) {
  struct Case {
    const char* text;
    int connected, disconnected;
  };
  const std::vector<Case> cases = {
      {"OpenVPN STATISTICS\nTUN/TAP read bytes,1\nTCP/UDP read bytes,2\nEND\n", 0, 0},  // a client's file
      {"OpenVPN CLIENT LIST\nUDP read bytes,5\nROUTING TABLE\n", 1, 0},
      {"TUN/TAP write bytes,3\nClient List\n", 1, 0},
      {"AUTH_FAILED\n", 0, 1},
      {"Exiting\n", 0, 1},
      {"nothing\n", 0, 0},
  };
  for (const auto& c : cases) {
    connected = disconnected = 0;
    state = "connecting";
    std::ofstream(dir.file("openvpn-status.log"), std::ios::trunc) << c.text;
    startPoll();
    clock->advance(Millis(300));
    clock->advance(Millis(300));
    EXPECT_EQ(connected, c.connected) << c.text;
    EXPECT_EQ(disconnected, c.disconnected) << c.text;
    monitor.dispose();
  }
}

TEST_F(FileMonitorTest, NothingRunsOnceTheAttemptHasSettled) {
  startTail();
  startPoll();
  state = "disconnected";
  appendLog("Initialization Sequence Completed\n");
  clock->advance(Millis(300));
  EXPECT_FALSE(monitor.logPollActive());
  EXPECT_FALSE(monitor.statusPollActive());
  EXPECT_EQ(connected, 0);
}

TEST(VexaOpenVpnStateMapper, Table) {
  VexaOpenVpnStateMapper mapper;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"switching_server", "disconnected"}, {"connecting", "connecting"}, {"", "connecting"},
      {"  connected \n", "connected"},      {"Connected", "connected"},   {"preparing", "prepare"},
      {"wait_connection", "wait_connection"}, {"authenticating", "authenticating"}, {"disconnecting", "disconnecting"},
      {"paused", "paused"},                 {"error", "error"},           {"   ", "error"},
      {"disconnected", "disconnected"},
  };
  for (const auto& [in, out] : steps) EXPECT_EQ(mapper.map(in), out) << "'" << in << "'";
}

TEST(VpnConnectCredentialResolver, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"client\r\n<auth-user-pass>\r\nu\r\np\r\n</auth-user-pass>\r\n", "inline_auth_user_pass"},
      {"client\nauth-user-pass [[inline]]\n", "inline_auth_user_pass"},
      {"client\n  AUTH-USER-PASS  \n<ca>\nx\n</ca>\n", "auth_user_pass_requires_client_password"},
      {"client\nauth-user-pass\tcreds.txt\n", "auth_user_pass_requires_client_password"},
      {"# auth-user-pass\nclient\n<cert>\nx\n</cert>\n", "cert_or_key_auth"},
      {"client\nauth-user-pass-verify x\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [config, mode] : cases)
    EXPECT_EQ(VpnConnectCredentialResolver::describeConfigAuthMode(config), mode) << config;
  EXPECT_TRUE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, ""));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[0].first, "pw"));
  EXPECT_FALSE(VpnConnectCredentialResolver::shouldDeferToInlineAuth(cases[2].first, ""));
}

TEST(DormantAdapterSupport, LinuxResults) {
  EXPECT_TRUE(TapAdapterErrorPatterns::matchesErrorMessage("cannot open tun/tap dev /dev/net/tun"));
  EXPECT_FALSE(TapAdapterErrorPatterns::matchesErrorMessage("Cannot open TUN/TAP dev /dev/net/tun"));
  EXPECT_EQ(TapAdapterErrorPatterns::phrases().size(), 28u);

  platform::ScopedVirtualClock clock;
  std::vector<std::string> errors;
  bool switching = false;
  VexaOpenVpnTapRecovery recovery([&](const std::string& t) { errors.push_back(t); }, [&] { return switching; });
  platform::runTask(recovery.handleCorruption("Cannot open TUN/TAP dev"));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "TAP_ADAPTER_RECOVERY_FAILED: Recovery failed: TAP service not initialized"}));
  EXPECT_EQ(clock->monotonicNow(), Millis(300));
  switching = true;
  platform::runTask(recovery.handleCorruption("x"));
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace nelvo

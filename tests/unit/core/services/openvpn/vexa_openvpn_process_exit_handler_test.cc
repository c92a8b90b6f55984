// What an exit means.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_process_exit_handler.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

namespace nelvo {
namespace {

using platform::Millis;

// One row pairs the situation before the exit with what must hold after it. The first four data
// members feed the fake callbacks and the handler, and the last four are compared once the
// handler's task has run.
struct ExitCase {
  const char* name;
  std::string state;
  bool manual;
  // Rows fill this by position: the exit code, then three flags. The first flag is false only for
  // the earlier child, the second is true only in the two rows ended by the engine, and the third
  // is true in the three rows where the tunnel had been up.
  VexaOpenVpnExitContext exit;
  std::optional<std::string> logReason;  // what the engine finds in the log
  std::vector<std::string> reported;
  bool cleanedUp;
  std::string finalState;
  // False in every row, so the rows that start with a manual disconnect also prove that the
  // handler clears the flag.
  bool manualAfter;
};

// The code alone does not decide the outcome. Code -9 appears four times: it is reported as an
// unexpected end, passed over in silence when the engine ended the process, reported as a lost
// connection after a tunnel had been up, and ignored altogether for an earlier child.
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
    // Reads the same variable that updateState writes, so the handler sees its own state changes
    // while it runs.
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
    // Each row supplies its log reason whatever code is passed in. Text found here replaces the
    // generic message, as the two code 1 rows show.
    const auto reason = c.logReason;
    cb.resolveExitMessage = [reason](int) { return platform::ready(reason); };
    VexaOpenVpnProcessExitHandler handler(cb);
    platform::runTask(handler.handle(c.exit));
    EXPECT_EQ(reported, c.reported) << c.name;
    // Compared as ran or did not run; the earlier child must trigger no clean-up.
    EXPECT_EQ(cleanups > 0, c.cleanedUp) << c.name;
    EXPECT_EQ(state, c.finalState) << c.name;
    EXPECT_EQ(manual, c.manualAfter) << c.name;
  }
}

}  // namespace
}  // namespace nelvo

// What the log tail and the status poll detect.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_file_monitor.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

// Fixture that runs the monitor on virtual time: a poll can only fire inside clock->advance. The
// clock is declared before the monitor, so it is in place when the monitor is built and outlives
// it at teardown. The callbacks capture this and read or change the fields below.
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
          // The monitor sees the attempt's state only through the first callback, so the test
          // moves it on here as a real owner would.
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
  // Holds five pieces: an ordinary line, an empty one, one of blanks, a fatal one and an
  // unfinished "AUTH: Rec". Only the ordinary and the fatal line count as activity, which gives 2.
  appendLog("2026 line one\n\n   \nCannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)\nAUTH: Rec");
  clock->advance(Millis(250));
  EXPECT_EQ(activity, 2);
  EXPECT_EQ(fatal, (std::vector<std::string>{"Cannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)"}));
  // A line cut in the middle of a write is read once it is complete.
  appendLog("eived control message: AUTH_FAILED\nInitialization Sequence Completed\n");
  clock->advance(Millis(250));
  EXPECT_EQ(fatal.back(), "AUTH: Received control message: AUTH_FAILED");
  // The joined AUTH line and the completion line add two to the earlier 2. Had the fragment been
  // counted on its own, this would be 5.
  EXPECT_EQ(activity, 4);
  EXPECT_EQ(connected, 1);
  EXPECT_FALSE(monitor.logPollActive());
  clock->advance(Millis(1000));
  EXPECT_EQ(connected, 1);
}

TEST_F(FileMonitorTest, ANewShorterLogIsReadFromTheStart) {
  // Puts the read position at 4001 bytes. The replacement log is only 27 bytes long, so reading on
  // from the old position would find nothing.
  appendLog(std::string(4000, 'x') + "\n");
  startTail();
  clock->advance(Millis(250));
  std::remove(dir.file("openvpn.log").c_str());
  appendLog("Exiting due to fatal error\n");
  clock->advance(Millis(250));
  EXPECT_EQ(fatal, (std::vector<std::string>{"Exiting due to fatal error"}));
}

TEST_F(FileMonitorTest, FatalLineTable) {
  // The permission text is fatal only next to a tunnel device failure, and a failed TLS handshake
  // is not fatal.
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
  // Stops one millisecond short of the status limit of 75000 ms. The log tail runs on for another
  // 45000 ms, to 120000 ms in all.
  clock->advance(Millis(74999));
  EXPECT_TRUE(monitor.statusPollActive());
  clock->advance(Millis(1));
  EXPECT_FALSE(monitor.statusPollActive());
  EXPECT_TRUE(monitor.logPollActive());
  clock->advance(Millis(45000));
  EXPECT_FALSE(monitor.logPollActive());
  // Written after both limits, so the completion line must go unread and the state stay as it was.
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
    // The fixture and its monitor are shared by all rows, so the counters and the state start
    // afresh for each one.
    connected = disconnected = 0;
    state = "connecting";
    std::ofstream(dir.file("openvpn-status.log"), std::ios::trunc) << c.text;
    startPoll();
    // The clock moves 600 ms in all, and a detected change must still be reported exactly once.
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
  // The state changes before the first advance, so the pending polls must notice it and stop
  // without reading the completion line as a connection.
  state = "disconnected";
  appendLog("Initialization Sequence Completed\n");
  clock->advance(Millis(300));
  EXPECT_FALSE(monitor.logPollActive());
  EXPECT_FALSE(monitor.statusPollActive());
  EXPECT_EQ(connected, 0);
}

}  // namespace
}  // namespace nelvo

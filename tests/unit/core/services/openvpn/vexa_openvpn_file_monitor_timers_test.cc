// The file monitor's timers end with the attempt they watch: stopping the
// monitors, or starting them again for the next attempt, leaves no timer of
// an earlier attempt waiting (each used to keep two timers and their state
// for up to two minutes after every connect).
#include <gtest/gtest.h>

#include <string>

#include "core/services/openvpn/vexa_openvpn_file_monitor.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

class FileMonitorTimers : public ::testing::Test {
 protected:
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  VexaOpenVpnFileMonitor monitor;
  std::string state = "connecting";

  void startBoth() {
    monitor.startLogMonitoring([this] { return state; }, [] {}, [] {},
                               [](std::string) -> platform::Task<void> { return platform::readyVoid(); }, dir.path());
    monitor.startStatusMonitoring([this] { return state; }, [] {}, [] {}, dir.path());
  }
};

TEST_F(FileMonitorTimers, StoppedMonitorsLeaveNoTimerWaiting) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    startBoth();
    clock->advance(Millis(300));
    monitor.dispose();
    EXPECT_EQ(clock->pendingCount(), 0u) << "attempt " << attempt;
  }
}

TEST_F(FileMonitorTimers, ANewStartReplacesTheTimersOfTheLastOne) {
  startBoth();
  const std::size_t one = clock->pendingCount();
  for (int attempt = 0; attempt < 50; ++attempt) {
    clock->advance(Millis(300));
    startBoth();
  }
  EXPECT_EQ(clock->pendingCount(), one);
  // The limits still apply to the newest start.
  clock->advance(VexaOpenVpnFileMonitor::kLogTailLimit);
  EXPECT_FALSE(monitor.logPollActive());
  EXPECT_FALSE(monitor.statusPollActive());
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace nelvo

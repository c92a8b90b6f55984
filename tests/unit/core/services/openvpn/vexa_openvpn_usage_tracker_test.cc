// Byte counts from the management socket and the status file.
#include <gtest/gtest.h>

#include <fstream>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/vpn_status.h"
#include "core/services/openvpn/vexa_openvpn_usage_tracker.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

TEST(VexaOpenVpnUsageTracker, CountersFromBothSourcesOnlyRise) {
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  std::string state = "connected";
  std::vector<VpnStatus> emitted;
  VexaOpenVpnUsageTracker tracker(dir.path(), [&] { return state; },
                                  [&](const VpnStatus& s) { emitted.push_back(s); }, nullptr);
  struct Step {
    const char* source;  // "mgmt" or "file"
    std::int64_t in, out;
    std::int64_t totalIn, totalOut;
  };
  const std::vector<Step> steps = {
      {"mgmt", 1200, 3400, 1200, 3400},  // from zero
      {"mgmt", 1200, 3400, 1200, 3400},  // the same line again adds nothing
      {"file", 1000, 3000, 1200, 3400},  // a source behind the other adds nothing
      {"file", 1500, 3400, 1500, 3400},  // only the direction that rose
      {"mgmt", 0, 0, 1500, 3400},        // a counter that restarts adds nothing...
      {"mgmt", 1600, 3500, 1600, 3500},  // ...until it passes the last value
  };
  for (const auto& s : steps) {
    if (std::string(s.source) == "mgmt") {
      tracker.applyManagementByteCounts(s.in, s.out);
    } else {
      std::ofstream(tracker.statusFilePath()) << "OpenVPN STATISTICS\nTCP/UDP read bytes," << s.in
                                              << "\nTCP/UDP write bytes," << s.out << "\nEND\n";
      platform::runTask(tracker._updateUsageStats());
    }
    EXPECT_EQ(tracker.connectionBytesIn(), s.totalIn) << s.source << " " << s.in;
    EXPECT_EQ(tracker.connectionBytesOut(), s.totalOut) << s.source << " " << s.out;
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted.back().byte_in, std::to_string(s.totalIn));
    EXPECT_EQ(emitted.back().byte_out, std::to_string(s.totalOut));
    EXPECT_TRUE(emitted.back().last_packet_receive.has_value());
    EXPECT_FALSE(emitted.back().duration.has_value());
  }
  // A missing file still emits the old totals; not connected: no packet time.
  std::remove(tracker.statusFilePath().c_str());
  state = "connecting";
  const auto before = emitted.size();
  platform::runTask(tracker._updateUsageStats());
  ASSERT_EQ(emitted.size(), before + 1);
  EXPECT_EQ(emitted.back().byte_in, "1600");
  EXPECT_FALSE(emitted.back().last_packet_receive.has_value());
  tracker.resetMetrics();
  EXPECT_EQ(tracker.connectionBytesIn(), 0);
}

TEST(VexaOpenVpnUsageTracker, PollsEveryTwoSecondsAndRestartsOnlyWhenConnected) {
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  std::string state = "connecting";
  int emitted = 0, adapterStarts = 0;
  VexaOpenVpnUsageTracker tracker(dir.path(), [&] { return state; }, [&](const VpnStatus&) { ++emitted; },
                                  [&] { ++adapterStarts; });
  tracker.restartIfNeeded();
  EXPECT_FALSE(tracker.isActive());
  state = "connected";
  tracker.restartIfNeeded();
  EXPECT_TRUE(tracker.isActive());
  EXPECT_EQ(adapterStarts, 1);
  clock->runPending();
  EXPECT_EQ(emitted, 1);
  clock->advance(Millis(4000));
  EXPECT_EQ(emitted, 3);
  tracker.stop();
  clock->advance(Millis(4000));
  EXPECT_EQ(emitted, 3);
  EXPECT_FALSE(tracker.isActive());
}

TEST(VexaOpenVpnUsageTracker, CountsPushedByManagementReadTheFileOnceAndNeverPoll) {
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  std::string state = "connected";
  std::vector<VpnStatus> emitted;
  int adapterStarts = 0;
  VexaOpenVpnUsageTracker tracker(dir.path(), [&] { return state; },
                                  [&](const VpnStatus& s) { emitted.push_back(s); }, [&] { ++adapterStarts; });
  std::ofstream(tracker.statusFilePath()) << "TCP/UDP read bytes,500\nTCP/UDP write bytes,700\nEND\n";
  tracker.start(true);
  EXPECT_TRUE(tracker.isActive());
  EXPECT_EQ(adapterStarts, 1);
  clock->runPending();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted.back().byte_in, "500");
  // The file grows, but only the management interface's counts are taken.
  std::ofstream(tracker.statusFilePath()) << "TCP/UDP read bytes,900\nTCP/UDP write bytes,990\nEND\n";
  clock->advance(Millis(10000));
  EXPECT_EQ(emitted.size(), 1u);
  tracker.applyManagementByteCounts(800, 900);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted.back().byte_in, "800");
  EXPECT_EQ(emitted.back().byte_out, "900");
  // Tracking stays on: no restart turns the poll on behind the pushed counts.
  tracker.restartIfNeeded();
  clock->advance(Millis(10000));
  EXPECT_EQ(emitted.size(), 2u);
  EXPECT_EQ(adapterStarts, 1);

  // Stopped, and started again without the management interface: the file
  // is polled every two seconds.
  tracker.stop();
  EXPECT_FALSE(tracker.isActive());
  tracker.start();
  clock->runPending();
  clock->advance(Millis(4000));
  EXPECT_EQ(emitted.size(), 5u);
  EXPECT_EQ(emitted.back().byte_in, "900");
  tracker.stop();
}

}  // namespace
}  // namespace nelvo

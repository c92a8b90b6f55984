#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/run.h"

using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

TEST(VirtualClockTest, TimersFireInDueOrderThenSchedulingOrder) {
  ScopedVirtualClock clock;
  std::vector<std::string> fired;
  clock->schedule(30ms, [&] { fired.push_back("c30"); });
  clock->schedule(10ms, [&] { fired.push_back("a10"); });
  clock->schedule(10ms, [&] { fired.push_back("b10"); });
  auto cancelled = clock->schedule(20ms, [&] { fired.push_back("never"); });
  clock->cancel(cancelled);
  clock->advance(25ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a10", "b10"}));
  EXPECT_EQ(clock->monotonicNow(), 25ms);
  clock->advance(5ms);
  EXPECT_EQ(fired.back(), "c30");
}

TEST(VirtualClockTest, PeriodicTimerKeepsItsPeriodAndStopsOnDestruction) {
  ScopedVirtualClock clock;
  std::vector<long> ticks;
  {
    Timer t = Timer::periodic(45000ms, [&] { ticks.push_back(clock->monotonicNow().count()); });
    clock->advance(200000ms);
    EXPECT_EQ(ticks, (std::vector<long>{45000, 90000, 135000, 180000}));
  }
  clock->advance(100000ms);
  EXPECT_EQ(ticks.size(), 4u);
}

TEST(VirtualClockTest, OneShotTimerCancelledByCallbackOfAnother) {
  ScopedVirtualClock clock;
  int fired = 0;
  Timer second = Timer::oneShot(20ms, [&] { ++fired; });
  Timer first = Timer::oneShot(10ms, [&] { second.cancel(); });
  clock->advance(50ms);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(second.isActive());
}
// A request still waiting when a test ends keeps its time-out timer past the
// test's clock: cancelling or dropping it later must leave the dead clock alone.
TEST(VirtualClockTest, TimersOutlivingTheirClockNeverReachIntoIt) {
  Timer oneShot, periodic;
  {
    ScopedVirtualClock clock;
    oneShot = Timer::oneShot(50ms, [] { ADD_FAILURE() << "fired after its clock ended"; });
    periodic = Timer::periodic(10ms, [] {});
    clock->advance(25ms);
    EXPECT_TRUE(periodic.isActive());
  }
  oneShot.cancel();
  periodic.cancel();
  EXPECT_FALSE(oneShot.isActive());
  Timer later = Timer::oneShot(5ms, [] {});
  runLoopFor(20ms);
}

TEST(GLibClockTest, RealTimersRunOnTheMainLoop) {
  int fired = 0;
  Timer t = Timer::oneShot(5ms, [&] { ++fired; });
  EXPECT_TRUE(runLoopUntil([&] { return fired == 1; }, 2000ms));
}

}  // namespace

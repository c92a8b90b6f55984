#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/glib_timeouts.h"
#include "platform/async/run.h"

namespace nelvo::platform {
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

// GLib's timers count 32-bit milliseconds. A recording stand-in for GLib shows
// what the real clock asks for a long delay and fires the asks itself, with a
// monotonic time the test moves.
struct RecordedTimeouts {
  struct Ask {
    std::uint32_t ms;
    int (*fire)(void*);
    void* data;
    unsigned source;
    bool removed = false;
  };
  std::vector<Ask> asks;
  Millis now{5'000};
  unsigned nextSource = 1;

  GLibTimeouts timeouts() {
    return {[this](std::uint32_t ms, int (*fire)(void*), void* data) {
              asks.push_back({ms, fire, data, nextSource});
              return nextSource++;
            },
            [this](unsigned source) {
              for (auto& a : asks)
                if (a.source == source) a.removed = true;
            },
            [this] { return now; }};
  }
  // Moves time to the end of the last ask and fires it.
  void fireLast() {
    Ask a = asks.back();
    ASSERT_FALSE(a.removed);
    now += Millis(a.ms);
    a.fire(a.data);
  }
};

TEST(GLibClockTest, DelaysBeyondTheGLibLimitFireAtTheirTimeNeverEarly) {
  using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
  struct Case {
    const char* name;
    Millis delay;
  } cases[] = {
      {"short delay", 1500ms},
      {"longest step", kGLibLongestStep},
      {"just past the 32-bit limit", Millis(0x100000000LL) + 4000ms},
      {"60 days", Days(60)},
      {"a year", Days(365)},
      {"until 2099", Millis(4'070'908'800'000LL - 1'700'000'000'000LL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedTimeouts glib;
    const GLibTimeouts seam = glib.timeouts();
    GLibClock clock;
    setGLibTimeoutsForTesting(clock, &seam);
    const Millis start = glib.now;
    Millis firedAt{-1};
    clock.schedule(c.delay, [&] { firedAt = glib.now; });
    int steps = 0;
    while (firedAt.count() < 0) {
      ASSERT_LT(++steps, 2000);
      ASSERT_FALSE(glib.asks.empty());
      EXPECT_LE(Millis(glib.asks.back().ms), kGLibLongestStep);
      glib.fireLast();
    }
    EXPECT_EQ(firedAt - start, c.delay);
    EXPECT_EQ(static_cast<long>(glib.asks.size()), (c.delay.count() + kGLibLongestStep.count() - 1) /
                                                         kGLibLongestStep.count() + (c.delay.count() == 0));
  }
}

TEST(GLibClockTest, ALongTimerCancelledBetweenStepsNeverFires) {
  RecordedTimeouts glib;
  const GLibTimeouts seam = glib.timeouts();
  GLibClock clock;
  setGLibTimeoutsForTesting(clock, &seam);
  bool fired = false;
  TimerId id = clock.schedule(std::chrono::hours(24 * 60), [&] { fired = true; });
  glib.fireLast();
  ASSERT_EQ(glib.asks.size(), 2u);
  clock.cancel(id);
  EXPECT_TRUE(glib.asks.back().removed);
  EXPECT_FALSE(fired);
}

// A step that GLib ends late (a suspended machine) leaves less for the next one.
TEST(GLibClockTest, EachStepIsMeasuredAgainOnTheMonotonicClock) {
  RecordedTimeouts glib;
  const GLibTimeouts seam = glib.timeouts();
  GLibClock clock;
  setGLibTimeoutsForTesting(clock, &seam);
  bool fired = false;
  clock.schedule(kGLibLongestStep * 2, [&] { fired = true; });
  glib.now += kGLibLongestStep + kGLibLongestStep / 2;
  glib.asks.back().fire(glib.asks.back().data);
  ASSERT_FALSE(fired);
  EXPECT_EQ(Millis(glib.asks.back().ms), kGLibLongestStep - kGLibLongestStep / 2);
  glib.fireLast();
  EXPECT_TRUE(fired);
}


// Iterates the default main context once, blocking, and counts the rounds.
struct Rounds {
  int count = 0;
  void one() {
    g_main_context_iteration(nullptr, TRUE);
    ++count;
  }
};

// A timer whose callback asks for a later turn (a stream fed by a tick) gets
// its answer in the same main-loop round, not one round per link; only a
// round that has run past its budget leaves it to the next.
TEST(GLibClockTest, ALaterTurnAskedByATimerRunsInTheRoundTheTimerFired) {
  Rounds rounds;
  int timerRound = -1, laterRound = -1;
  std::int64_t timerStart = 0, laterStart = 0;
  bool ranInside = false;
  Timer t = Timer::oneShot(1ms, [&] {
    timerStart = g_get_monotonic_time();
    timerRound = rounds.count;
    post([&] {
      laterStart = g_get_monotonic_time();
      laterRound = rounds.count;
    });
    ranInside = laterRound != -1;
  });
  for (int i = 0; i < 10000 && laterRound == -1; ++i) rounds.one();
  ASSERT_NE(laterRound, -1);
  EXPECT_FALSE(ranInside);  // never inside the callback that asked
  if (laterStart - timerStart <= GLibClock::kChainBudgetMicros) { EXPECT_EQ(laterRound, timerRound); }
}

// Work cut into later turns so that frames come between its parts keeps a
// round per part once a part takes longer than the budget, whether the next
// part was asked for by the part before or together with it.
TEST(GLibClockTest, ALongCallbacksNextPartWaitsForTheNextRound) {
  Rounds rounds;
  const auto busy = [] {
    const std::int64_t until = g_get_monotonic_time() + 2 * GLibClock::kChainBudgetMicros;
    while (g_get_monotonic_time() < until) {
    }
  };
  int first = -1, chained = -1, together = -1, after = -1;
  post([&] {
    first = rounds.count;
    busy();
    post([&] { chained = rounds.count; });
  });
  post([&] {
    together = rounds.count;
    busy();
  });
  post([&] { after = rounds.count; });
  for (int i = 0; i < 10000 && (chained == -1 || after == -1); ++i) rounds.one();
  ASSERT_NE(chained, -1);
  ASSERT_NE(after, -1);
  EXPECT_GT(together, first);
  EXPECT_GT(after, together);
  EXPECT_GT(chained, first);
}

TEST(GLibClockTest, LaterTurnsRunInOrderAndACancelledOneNever) {
  std::vector<int> ran;
  post([&] { ran.push_back(1); });
  const TimerId second = Clock::current().schedule(0ms, [&] { ran.push_back(2); });
  post([&] {
    ran.push_back(3);
    post([&] { ran.push_back(4); });  // asked while the queue runs
  });
  Clock::current().cancel(second);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(runLoopUntil([&] { return ran.size() == 3; }, 5000ms));
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

// A callback that keeps asking for another turn runs in many rounds, and
// whatever else the loop has ready runs between them.
TEST(GLibClockTest, ASelfFeedingChainLetsTheRestOfTheLoopIn) {
  struct Chain {
    bool stop = false;
    long links = 0;
    void next() {
      if (stop) return;
      ++links;
      post([this] { next(); });
    }
  } chain;
  chain.next();
  bool otherRan = false;
  g_timeout_add(0, [](void* flag) -> int {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &otherRan);
  const bool reached = runLoopUntil([&] { return otherRan; }, 10000ms);
  chain.stop = true;
  EXPECT_TRUE(reached);
  EXPECT_GT(chain.links, 1);
  runLoopFor(5ms);
}

}  // namespace

}  // namespace nelvo::platform

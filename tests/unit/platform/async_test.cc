/*
 * Exercises the async layer from its timers up to its streams. Nearly all tests put a
 * ScopedVirtualClock in place first, so time moves only when the test advances it or runTask waits
 * for a task, and long delays cost no real time. Coroutines are either run to their result with
 * runTask or detached with spawn, and the test then reads what they left in local variables. The
 * last test uses real timers on the main loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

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
  // Cancelled before the clock passes 20 ms, so the advance to 25 ms must skip it.
  clock->cancel(cancelled);
  clock->advance(25ms);
  // The two 10 ms timers tie and keep the order in which they were scheduled, while c30 was
  // scheduled first but is not yet due.
  EXPECT_EQ(fired, (std::vector<std::string>{"a10", "b10"}));
  // The clock stops where the advance ends, not at the last timer that fired.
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
    // One long advance fires each tick at its own due time: 4 * 45000 = 180000 fits into 200000,
    // and the next tick at 225000 does not.
    EXPECT_EQ(ticks, (std::vector<long>{45000, 90000, 135000, 180000}));
  }
  // Goes on to 300000, past the ticks due at 225000 and 270000, which the destroyed Timer must not
  // deliver.
  clock->advance(100000ms);
  EXPECT_EQ(ticks.size(), 4u);
}

TEST(VirtualClockTest, OneShotTimerCancelledByCallbackOfAnother) {
  ScopedVirtualClock clock;
  int fired = 0;
  Timer second = Timer::oneShot(20ms, [&] { ++fired; });
  // Runs at 10 ms, in the middle of the advance to 50 ms, so the clock must honour a cancel made
  // while it is firing timers.
  Timer first = Timer::oneShot(10ms, [&] { second.cancel(); });
  clock->advance(50ms);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(second.isActive());
}

Task<int> addLater(int a, int b) {
  co_await delay(100ms);
  co_return a + b;
}

// Each level awaits the one below and adds one, so the result equals the depth and shows that no
// level was lost.
Task<int> chain(int depth) {
  if (depth == 0) co_return 0;
  int below = co_await chain(depth - 1);
  co_return below + 1;
}

TEST(TaskTest, ResultsFlowThroughAwaitsAndDeepChainsDoNotOverflow) {
  ScopedVirtualClock clock;
  EXPECT_EQ(runTask(addLater(2, 3)), 5);
  // Nobody advances the clock here: runTask itself must have moved it by the 100 ms that addLater
  // waits.
  EXPECT_EQ(clock->monotonicNow(), 100ms);
  EXPECT_EQ(runTask(chain(100000)), 100000);
}

Task<void> throwAfterDelay() {
  co_await delay(5ms);
  throw std::runtime_error("boom");
}

TEST(TaskTest, ExceptionsReachTheAwaiterAndDetachedOnesReachTheHook) {
  ScopedVirtualClock clock;
  EXPECT_THROW(runTask(throwAfterDelay()), std::runtime_error);

  std::string seen;
  setAsyncErrorHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      seen = ex.what();
    }
  });
  // The exception of a spawned task has no awaiter to go to, so the hook is the only place where
  // the test can see it.
  spawn(throwAfterDelay());
  clock->advance(10ms);
  EXPECT_EQ(seen, "boom");
  // The hook refers to the local seen and would dangle if it outlived this test.
  setAsyncErrorHook(nullptr);
}

Task<void> loopUntilCancelled(CancelToken token, int* iterations) {
  for (;;) {
    co_await delay(10ms, token);
    ++*iterations;
  }
}

TEST(CancelTokenTest, CancelledTaskStopsAtItsNextAwait) {
  ScopedVirtualClock clock;
  CancelToken token;
  int iterations = 0;
  auto result = std::make_shared<Completer<void>>();
  // Stores the outcome of the detached task in result, so its error can be read here.
  spawn(detail::completeFrom<void>(loopUntilCancelled(token, &iterations), result));
  clock->advance(35ms);
  EXPECT_EQ(iterations, 3);
  token.cancel();
  ASSERT_TRUE(result->isCompleted());
  EXPECT_THROW(std::rethrow_exception(result->error()), CancelledError);
  // Ten more periods pass, so a loop that had survived the cancel would have counted on.
  clock->advance(100ms);
  EXPECT_EQ(iterations, 3);
}

Task<int> slowWork(Millis d, CancelToken token) {
  co_await delay(d, token);
  co_return 7;
}

TEST(WithTimeoutTest, TimeoutFailsAndCancelsTheWork) {
  ScopedVirtualClock clock;
  CancelToken token;
  EXPECT_THROW(runTask(withTimeout(slowWork(60000ms, token), 30000ms, token)), TimeoutError);
  EXPECT_TRUE(token.isCancelled());
  // The wait ended at the limit of 30000 ms, not at the 60000 ms the work asked for.
  EXPECT_EQ(clock->monotonicNow(), 30000ms);
  CancelToken fresh;
  EXPECT_EQ(runTask(withTimeout(slowWork(10ms, fresh), 30000ms, fresh)), 7);
}

TEST(CompleterTest, AllWaitersResumeWithTheValueAndLateCompletionIsIgnored) {
  Completer<std::string> c;
  std::vector<std::string> got;
  // The lambda captures nothing and takes all it needs as parameters, which a coroutine keeps in
  // its own frame. Captures would live in the lambda object and could be gone when the coroutine
  // resumes.
  auto waiter = [](Completer<std::string> comp, std::vector<std::string>* out) -> Task<void> {
    out->push_back(co_await comp.wait());
  };
  spawn(waiter(c, &got));
  spawn(waiter(c, &got));
  EXPECT_TRUE(c.complete(std::string("v")));
  // A second completion reports false and must leave the stored "v" as it is.
  EXPECT_FALSE(c.complete(std::string("w")));
  spawn(waiter(c, &got));
  EXPECT_EQ(got, (std::vector<std::string>{"v", "v", "v"}));
}

TEST(StreamTest, AsyncDeliveryIsLaterAndLateSubscribersMissEarlierEvents) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  std::vector<int> early, late;
  auto s1 = controller.listen([&](const int& v) { early.push_back(v); });
  controller.add(1);
  EXPECT_TRUE(early.empty());  // not synchronous
  // The 1 is still queued at this point, yet this listener must not get it.
  auto s2 = controller.listen([&](const int& v) { late.push_back(v); });
  clock->runPending();
  controller.add(2);
  clock->runPending();
  EXPECT_EQ(early, (std::vector<int>{1, 2}));
  EXPECT_EQ(late, (std::vector<int>{2}));
}

TEST(StreamTest, CancelledSubscriptionGetsNothingPendingAndSyncModeDeliversAtOnce) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  int count = 0;
  auto sub = controller.listen([&](const int&) { ++count; });
  controller.add(1);
  // Cancels while the 1 is queued, so the delivery that follows finds no listener.
  sub.cancel();
  clock->runPending();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(controller.hasListener());

  StreamController<int> sync(true);
  auto s = sync.listen([&](const int& v) { count += v; });
  sync.add(5);
  EXPECT_EQ(count, 5);
}

TEST(StreamTest, FirstWhereWaitsForAMatchingEvent) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  Timer t1 = Timer::oneShot(10ms, [&] { controller.add(1); });
  Timer t2 = Timer::oneShot(20ms, [&] { controller.add(42); });
  EXPECT_EQ(runTask(controller.stream().firstWhere([](const int& v) { return v > 10; })), 42);
}

TEST(GLibClockTest, RealTimersRunOnTheMainLoop) {
  int fired = 0;
  Timer t = Timer::oneShot(5ms, [&] { ++fired; });
  // No virtual clock is in place, so the loop really runs, for 2000 ms at most, and the 5 ms timer
  // has plenty of room on a slow machine.
  EXPECT_TRUE(runLoopUntil([&] { return fired == 1; }, 2000ms));
}

}  // namespace

/*
 * Follows events from a StreamController to its listeners and checks when they arrive and who gets
 * them. By default add only queues an event, and runPending on the virtual clock delivers it.
 * Synchronous controllers and prompt events can skip that wait, and firstWhere turns a stream into
 * a task.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

TEST(StreamTest, AsyncDeliveryIsLaterAndLateSubscribersMissEarlierEvents) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  std::vector<int> early, late;
  auto s1 = controller.listen([&](const int& v) { early.push_back(v); });
  controller.add(1);
  EXPECT_TRUE(early.empty());  // not synchronous
  // Joins after add(1) but before its delivery. It must still miss the 1, so the receivers are
  // settled when an event is added, not when it goes out.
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
  sub.cancel();
  // Gives the queued 1 its chance to arrive, so a count of 0 shows that cancel also stops events
  // already added.
  clock->runPending();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(controller.hasListener());

  // With true, add calls the listener before it returns and needs no runPending.
  StreamController<int> sync(true);
  auto s = sync.listen([&](const int& v) { count += v; });
  sync.add(5);
  EXPECT_EQ(count, 5);
}

// A prompt event goes out at once only when nothing added before is still
// waiting; otherwise it keeps its place behind those. A closed controller
// sends nothing.
TEST(StreamTest, PromptEventsGoAtOnceUnlessEarlierOnesWait) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  std::vector<int> seen;
  auto sub = controller.listen([&](const int& v) { seen.push_back(v); });
  controller.addPromptly(1);
  EXPECT_EQ(seen, (std::vector<int>{1}));
  controller.add(2);
  controller.addPromptly(3);
  controller.addPromptly(4);
  EXPECT_EQ(seen, (std::vector<int>{1}));
  clock->runPending();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  controller.addPromptly(5);  // nothing waits any more
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  controller.close();
  controller.addPromptly(6);
  clock->runPending();
  EXPECT_EQ(seen.back(), 5);
}

TEST(StreamTest, FirstWhereWaitsForAMatchingEvent) {
  ScopedVirtualClock clock;
  StreamController<int> controller;
  Timer t1 = Timer::oneShot(10ms, [&] { controller.add(1); });
  Timer t2 = Timer::oneShot(20ms, [&] { controller.add(42); });
  // The 1 at 10 ms fails the predicate, so the task keeps waiting until 42 comes at 20 ms.
  EXPECT_EQ(runTask(controller.stream().firstWhere([](const int& v) { return v > 10; })), 42);
}

}  // namespace

}  // namespace nelvo::platform

// The connect preflight is single-flight: callers that come while it runs
// share its outcome, and only its starter is told to go on.
#include "ui/screens/main_screen/connect_preflight_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async/attempt.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

namespace nelvo {
namespace {

// What one caller has received: a result or an error, with done set in both cases.
struct Caller {
  std::optional<ConnectPreflightResult> result;
  std::exception_ptr error;
  bool done = false;
};

// Turns an exception from the preflight into a stored value, so the spawned task itself ends
// normally. The record is shared because the task may finish after the function that started it
// has returned.
platform::Task<void> ask(ConnectPreflightCoordinator* preflight, ConnectPreflightCoordinator::Work work,
                         std::shared_ptr<Caller> out) {
  auto r = co_await platform::attempt(preflight->run(std::move(work)));
  if (r) out->result = r.value();
  else out->error = r.error();
  // Nothing after the wait may touch the preflight pointer: in the lifetime test the coordinator
  // is already gone when this resumes.
  out->done = true;
}

// A preflight that ends when the test says so, counting its runs.
struct GatedWork {
  std::shared_ptr<platform::Completer<ConnectPreflightResult>> gate =
      std::make_shared<platform::Completer<ConnectPreflightResult>>();
  // Shared with each run, so the test can read the count even for work that was handed over and
  // never started.
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  ConnectPreflightCoordinator::Work work() {
    // Local copies let the lambda own the gate and the counter instead of pointing back to this
    // object.
    auto g = gate;
    auto n = runs;
    return [g, n]() -> platform::Task<ConnectPreflightResult> { return wait(g, n); };
  }
  // Takes both pointers as parameters, which are copied into the coroutine's frame. Captures of a
  // lambda coroutine would live in the lambda object and could be gone when the gate opens.
  static platform::Task<ConnectPreflightResult> wait(std::shared_ptr<platform::Completer<ConnectPreflightResult>> g,
                                                     std::shared_ptr<int> n) {
    // Counts before waiting, so a run that is still held at the gate is already included.
    ++*n;
    ConnectPreflightResult r = co_await g->wait();
    co_return r;
  }
};

class ConnectPreflightCoordinatorTest : public ::testing::Test {
 protected:
  // Runs the pending tasks before returning, so each caller has reached its wait and the order of
  // the calls is the order of arrival.
  std::shared_ptr<Caller> call(ConnectPreflightCoordinator::Work work) {
    auto out = std::make_shared<Caller>();
    platform::spawn(ask(&preflight, std::move(work), out));
    clock->runPending();
    return out;
  }
  // Declared before the coordinator, so the clock is in place first and is destroyed last.
  platform::ScopedVirtualClock clock;
  ConnectPreflightCoordinator preflight;
};

TEST_F(ConnectPreflightCoordinatorTest, ASecondCallerJoinsTheRunningPreflightAndOnlyTheStarterGoesOn) {
  GatedWork first, second;
  auto button = call(first.work());
  auto picker = call(second.work());
  EXPECT_TRUE(preflight.isRunning());
  EXPECT_FALSE(button->done);
  EXPECT_FALSE(picker->done);

  first.gate->complete(ConnectPreflightResult::serverSelectionNeeded());
  clock->runPending();
  ASSERT_TRUE(button->result && picker->result);
  EXPECT_EQ(*button->result, ConnectPreflightResult::serverSelectionNeeded());
  ConnectPreflightResult joined = ConnectPreflightResult::serverSelectionNeeded();
  // The joined caller gets the same outcome apart from this flag, by which it can tell that it is
  // not the starter.
  joined.joinedInFlight = true;
  EXPECT_EQ(*picker->result, joined);
  EXPECT_EQ(*first.runs, 1);
  // The second caller's own work is dropped without being started.
  EXPECT_EQ(*second.runs, 0);
  EXPECT_FALSE(preflight.isRunning());

  // The next request runs a preflight of its own.
  auto later = call(second.work());
  EXPECT_EQ(*second.runs, 1);
  second.gate->complete(ConnectPreflightResult::readyToConnect());
  clock->runPending();
  ASSERT_TRUE(later->result);
  EXPECT_EQ(*later->result, ConnectPreflightResult::readyToConnect());
}

TEST_F(ConnectPreflightCoordinatorTest, AFailedPreflightFailsItsJoinedCallersTooAndFreesTheSlot) {
  GatedWork first;
  auto button = call(first.work());
  auto picker = call(first.work());
  first.gate->completeError(std::make_exception_ptr(std::runtime_error("auth state unreadable")));
  clock->runPending();
  // One failure reaches both callers, and the slot must be free again even though the run ended
  // with an exception.
  ASSERT_TRUE(button->error && picker->error);
  EXPECT_FALSE(button->result);
  EXPECT_FALSE(picker->result);
  EXPECT_FALSE(preflight.isRunning());
}

TEST(ConnectPreflightCoordinatorLifetime, APreflightOutlivesItsCoordinator) {
  platform::ScopedVirtualClock clock;
  GatedWork first;
  auto out = std::make_shared<Caller>();
  {
    // The coordinator is destroyed at the end of this block while its preflight still waits at the
    // gate. Completing the gate afterwards must still bring the result to the caller, so what runs
    // after the wait cannot rely on members of the coordinator.
    ConnectPreflightCoordinator preflight;
    platform::spawn(ask(&preflight, first.work(), out));
    clock->runPending();
  }
  first.gate->complete(ConnectPreflightResult::readyToConnect());
  clock->runPending();
  EXPECT_TRUE(out->done);
  ASSERT_TRUE(out->result);
  EXPECT_TRUE(out->result->ready);
}

}  // namespace
}  // namespace nelvo

/*
 * Checks the named locks that keep operations from running together: who is refused and why, how
 * long a lock is held, and what a caller sees on time-out, failure or cancellation. Completer
 * gates and delays on a virtual clock hold a run open, so a test can look at the lock in the
 * middle of it. A lock belongs to the run, not to the waiting caller, and goes when the run has
 * ended. The service is shared through AppServices, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/exceptions/app_exception.h"
#include "core/services/foundation/unified_lock_service.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/attempt.h"
#include "platform/async/run.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

class LockServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { locks().resetForTesting(); }
  void TearDown() override { locks().resetForTesting(); }
  static UnifiedLockService& locks() { return AppServices::current().locks(); }
  ScopedVirtualClock clock;
};

Task<int> waitFor(Millis d, int value) {
  co_await delay(d);
  co_return value;
}

Task<int> waitOn(Completer<int> gate) { co_return co_await gate.wait(); }

// Starts a run of `name` that holds its lock until `gate` completes.
std::shared_ptr<Completer<int>> holdLock(const std::string& name, Completer<int> gate, bool allowConcurrent = false) {
  auto result = std::make_shared<Completer<int>>();
  // The run goes as far as the gate before spawn returns, so by the end of this function either
  // the lock is held or the refusal is in result.
  spawn(detail::completeFrom<int>(
      AppServices::current().locks().executeOperation<int>(
          name, std::function<Task<int>()>([gate] { return waitOn(gate); }), allowConcurrent),
      result));
  return result;
}

// AppException is caught first to keep its code. Other standard exceptions are marked std, which
// lets tests tell a refused operation from an unknown name.
std::string errorCodeOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const AppException& ex) {
    return ex.code().value_or("") + "|" + ex.message();
  } catch (const std::exception& ex) {
    return std::string("std|") + ex.what();
  }
}

// A refusal is settled at once, so an unfinished result means the run got its lock and waits at
// the gate. The gate is then completed, which ends the run and frees the lock before the next
// check.
std::string refusal(const std::string& name, bool allowConcurrent = false) {
  Completer<int> gate;
  auto r = holdLock(name, gate, allowConcurrent);
  if (!r->isCompleted()) {
    gate.complete(0);
    return "ran";
  }
  return r->error() ? errorCodeOf(r->error()) : "ran";
}

TEST_F(LockServiceTest, RefusalsFollowNamesAndConflictGroups) {
  Completer<int> connect, disconnect, sw;
  holdLock("connect_vpn", connect);
  EXPECT_EQ(refusal("connect_vpn"), "OPERATION_ALREADY_ACTIVE|Operation connect_vpn is already active");
  EXPECT_EQ(refusal("switch_server"),
            "OPERATION_CONFLICT|Operation switch_server conflicts with active operations: connect_vpn");
  // Started with allowConcurrent, so that two operations are active and the next refusal has to
  // name both.
  holdLock("disconnect_vpn", disconnect, true);
  EXPECT_EQ(refusal("switch_server"),
            "OPERATION_CONFLICT|Operation switch_server conflicts with active operations: connect_vpn, disconnect_vpn");
  EXPECT_EQ(refusal("switch_server", true), "ran");
  EXPECT_EQ(refusal("bogus_name"), "std|Invalid operation type: bogus_name");
  // Asking about an unknown name gives false instead of the exception that running it gives.
  EXPECT_FALSE(locks().isOperationActive("bogus_name"));
  EXPECT_EQ(refusal("login"), "ran");
  connect.complete(1);
  disconnect.complete(1);
  EXPECT_FALSE(locks().isOperationActive("connect_vpn"));
}

TEST_F(LockServiceTest, ConnectHeldForItsWholeRunBeyondTheExpiry) {
  Completer<int> gate;
  holdLock("connect_vpn", gate);
  clock->advance(60000ms);
  EXPECT_TRUE(locks().isOperationActive("connect_vpn"));
  EXPECT_EQ(locks().getOperationDuration("connect_vpn"), Millis(60000));
  EXPECT_EQ(refusal("connect_vpn").substr(0, 24), "OPERATION_ALREADY_ACTIVE");
  gate.complete(5);
  EXPECT_FALSE(locks().isOperationActive("connect_vpn"));
}

TEST_F(LockServiceTest, ManualReleaseOfARunningLockIsRefusedButTheOwnerMayRelease) {
  Completer<int> gate;
  holdLock("connect_vpn", gate);
  // Both calls leave the lock alone while the action runs; it goes when the action itself ends.
  locks().releaseLock("connect_vpn");
  locks().releaseCategoryLocks(OperationCategory::connection);
  EXPECT_TRUE(locks().isOperationActive("connect_vpn"));
  gate.complete(1);
  EXPECT_FALSE(locks().isOperationActive("connect_vpn"));
}

TEST_F(LockServiceTest, LimitedOperationTimesOutForTheCallerButKeepsItsLockUntilItEnds) {
  auto result = std::make_shared<Completer<int>>();
  spawn(detail::completeFrom<int>(
      locks().executeOperation<int>("load_servers", std::function<Task<int>()>([] { return waitFor(50000ms, 3); })),
      result));
  clock->advance(45000ms);
  ASSERT_TRUE(result->isCompleted());
  EXPECT_THROW(std::rethrow_exception(result->error()), TimeoutError);
  // The action is still running: a second run must not start beside it.
  EXPECT_TRUE(locks().isOperationActive("load_servers"));
  // The caller got its time-out at 45 s; the action ends at 50 s, and the lock goes with it.
  clock->advance(5000ms);
  EXPECT_FALSE(locks().isOperationActive("load_servers"));
}

Task<void> untilCancelled(CancelToken token) { co_await delay(60000ms, token); }

// Waits for a minute unless cancelled, then takes 700 ms to wind down.
Task<int> windDownAfterCancel(CancelToken token, std::shared_ptr<std::optional<Millis>> stoppedAt) {
  // attempt takes up the cancellation, so the coroutine goes on to wind down instead of leaving
  // here. The delay that follows has no token and runs its full length.
  auto waited = co_await attempt(untilCancelled(token));
  (void)waited;
  co_await delay(700ms);
  *stoppedAt = Clock::current().monotonicNow();
  co_return 1;
}

TEST_F(LockServiceTest, ABoundWithATokenCancelsTheRunAndAnswersOnlyOnceTheRunHasEnded) {
  CancelToken token;
  auto stoppedAt = std::make_shared<std::optional<Millis>>();
  auto action = [token, stoppedAt] { return windDownAfterCancel(token, stoppedAt); };
  auto result = std::make_shared<Completer<int>>();
  spawn(detail::completeFrom<int>(locks().executeOperation<int>("switch_server", std::function<Task<int>()>(action),
                                                                true, std::nullopt, token),
                                  result));
  const Millis started = Clock::current().monotonicNow();
  // At the 45 s limit the token is cancelled, but the run needs 700 ms more. Caller and lock both
  // wait for it, so the answer comes at 45.7 s.
  clock->advance(45000ms);
  EXPECT_TRUE(token.isCancelled());
  EXPECT_FALSE(result->isCompleted()) << "the caller must not go on while the run still works";
  EXPECT_TRUE(locks().isOperationActive("switch_server"));
  clock->advance(700ms);
  ASSERT_TRUE(result->isCompleted());
  EXPECT_THROW(std::rethrow_exception(result->error()), TimeoutError);
  EXPECT_FALSE(locks().isOperationActive("switch_server"));
  ASSERT_TRUE(stoppedAt->has_value());
  EXPECT_EQ(**stoppedAt - started, 45700ms);
}

TEST_F(LockServiceTest, ARunWithATokenThatEndsInTimeIsNotCancelled) {
  CancelToken token;
  EXPECT_EQ(runTask(locks().executeOperation<int>(
                "switch_server", std::function<Task<int>()>([] { return waitFor(44000ms, 5); }), true, std::nullopt,
                token)),
            5);
  // The run ended at 44 s. This step passes the 45 s mark, where a limit still running would
  // cancel the token.
  clock->advance(2000ms);
  EXPECT_FALSE(token.isCancelled());
}

TEST_F(LockServiceTest, FailureReleasesTheLockAndPassesTheErrorOn) {
  auto failing = []() -> Task<int> {
    // The delay makes the failure come after the run has been suspended, not at the first call.
    co_await delay(10ms);
    throw std::runtime_error("nope");
  };
  EXPECT_THROW(runTask(locks().executeOperation<int>("refresh_data", std::function<Task<int>()>(failing))),
               std::runtime_error);
  EXPECT_FALSE(locks().isOperationActive("refresh_data"));
}

TEST_F(LockServiceTest, EventsArriveLaterInOrderWithTheirTextForm) {
  std::vector<std::string> seen;
  auto sub = locks().lockEvents().listen([&](const LockEvent& e) { seen.push_back(e.toString()); });
  EXPECT_EQ(runTask(locks().executeOperation<int>("sync_data", std::function<Task<int>()>([] {
              return waitFor(10ms, 1);
            }))),
            1);
  // Events are queued instead of delivered during the run, so they have to be let through before
  // counting.
  clock->runPending();
  ASSERT_EQ(seen.size(), 2u);
  // The comparison stops in front of the time, so its value and format are left open.
  EXPECT_EQ(seen[0].rfind("LockEvent(type: LockEventType.locked, operation: sync_data, category: ui, time: ", 0), 0u);
  EXPECT_EQ(seen[1].rfind("LockEvent(type: LockEventType.released, operation: sync_data, category: ui, time: ", 0),
            0u);
}

}  // namespace

}  // namespace nelvo

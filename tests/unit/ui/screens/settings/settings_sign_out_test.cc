// The tunnel taken down after signing out, on the virtual clock: the
// disconnect gets 10 s, the stop 5 s, and the stop follows whatever the
// disconnect did (also when it hung past its limit).
#include "ui/screens/settings/settings_sign_out.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/scripted_platform_vpn.h"

namespace nelvo {
namespace {

using platform::Millis;

// How the scripted disconnect behaves: it returns at once, throws, or waits on the gate until
// TearDown.
enum class Disconnect { kEnds, kRaises, kHangs };

// One run of the background task. Times are absolute virtual milliseconds and must rise from step
// to step, since the test advances the clock by the difference to the step before.
struct BackgroundCase {
  std::string name;
  bool withService;
  Disconnect disconnect;
  bool stopHangs;
  // What has run after each moment (virtual ms since the start).
  std::vector<std::pair<int, std::vector<std::string>>> steps;
  // When the task ends (0: at once) and what ran by then.
  int endsAtMs;
  std::vector<std::string> finally;
};

// Stands for a call that never answers: within the test body nothing completes the gate, so only
// the time limit of the code under test can get past it.
platform::Task<void> signOutHangOn(platform::Completer<void> gate) { co_await gate.wait(); }

// The entry is written before raising or waiting, so a hung call still shows in the journal. It
// also means that a call released in TearDown, when the test's local journal is gone, no longer
// touches it.
platform::Task<void> signOutRecord(std::vector<std::string>* journal, std::string what, bool raise,
                            platform::Completer<void> gate, bool hang) {
  journal->push_back(what);
  if (raise) throw std::runtime_error("disconnect failed");
  if (hang) co_await signOutHangOn(gate);
}

// The dependencies and the service come by value, so the coroutine's frame owns them for as long
// as it is suspended. The mark is set only if the background task ends without throwing; a
// disconnect error that escaped it would leave the mark false and fail the test.
platform::Task<void> signOutRunAndMark(SettingsSignOut::Dependencies deps, std::shared_ptr<UnifiedVpnService> service,
                                bool* ended) {
  platform::Task<void> running = SettingsSignOut::disconnectInBackground(std::move(deps), std::move(service));
  co_await std::move(running);
  *ended = true;
}

class SettingsSignOutBackgroundTest : public ::testing::TestWithParam<BackgroundCase> {
 protected:
  // Static, since it is called while the fixture's members are still being initialised. The engine
  // is captured by value, so the factory shares its ownership.
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  // Order matters: the gate frees the calls still hanging, the pending work lets them finish, and
  // only then is the service disposed of, while the environment below is still alive.
  void TearDown() override {
    gate.complete();
    clock->runPending();
    if (vpn) platform::runTask(vpn->dispose());
  }

  // Members are built in the order written: the virtual clock comes before everything that may
  // read the time, and the engine before the environment whose options take it.
  platform::ScopedVirtualClock clock;
  std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
  test::AppTestEnv env{options(engine)};
  std::shared_ptr<UnifiedVpnService> vpn;
  platform::Completer<void> gate;
};

TEST_P(SettingsSignOutBackgroundTest, TheStopFollowsTheDisconnectWithinTheirLimits) {
  const BackgroundCase& c = GetParam();
  // Otherwise the pointer stays null, and the task is expected to skip the disconnect and go
  // straight to the stop.
  if (c.withService) vpn = UnifiedVpnService::bootstrap();
  std::vector<std::string> journal;
  SettingsSignOut::Dependencies deps;
  auto g = gate;
  // Case and gate are captured by value, the journal by reference; it is a local of this test and
  // outlives every write to it.
  deps.disconnectForUser = [&journal, c, g](UnifiedVpnService&) {
    return signOutRecord(&journal, "disconnect", c.disconnect == Disconnect::kRaises, g, c.disconnect == Disconnect::kHangs);
  };
  deps.stopVpn = [&journal, c, g] { return signOutRecord(&journal, "stop", false, g, c.stopHangs); };
  bool ended = false;
  platform::spawn(signOutRunAndMark(deps, vpn, &ended));
  int now = 0;
  for (const auto& [at, expected] : c.steps) {
    clock->advance(Millis(at - now));
    now = at;
    EXPECT_EQ(journal, expected) << "at " << at << " ms";
  }
  // Both sides of the limit are checked. With an end at 10000 and a last step at 9999, the first
  // advance is 0 ms and must leave the task running; the next single millisecond must end it.
  if (c.endsAtMs > 0) {
    clock->advance(Millis(c.endsAtMs - 1 - now));
    EXPECT_FALSE(ended) << "ended before " << c.endsAtMs << " ms";
    clock->advance(Millis(1));
  } else {
    // Work that ends at once still needs its queued continuations run, but the clock must not
    // move, or a wait would go unnoticed.
    clock->runPending();
  }
  EXPECT_TRUE(ended) << "still running at " << c.endsAtMs << " ms";
  EXPECT_EQ(journal, c.finally);
}

// The stop's limit counts from its own start: after a disconnect that ends at once, a hung stop
// ends the task at 5000, not 15000. After a hung disconnect, the stop runs and the task ends
// within the same millisecond, 10000. The case names become test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSignOutBackgroundTest,
    ::testing::Values(
        BackgroundCase{"DisconnectThenStop", true, Disconnect::kEnds, false, {}, 0, {"disconnect", "stop"}},
        BackgroundCase{"AFailedDisconnectStillStops", true, Disconnect::kRaises, false, {}, 0, {"disconnect", "stop"}},
        BackgroundCase{"AHungDisconnectGetsTheStopAtTenSeconds", true, Disconnect::kHangs, false,
                       {{0, {"disconnect"}}, {9999, {"disconnect"}}}, 10000, {"disconnect", "stop"}},
        BackgroundCase{"WithoutAServiceOnlyTheStop", false, Disconnect::kEnds, false, {}, 0, {"stop"}},
        BackgroundCase{"AHungStopIsLeftAfterFiveSeconds", true, Disconnect::kEnds, true,
                       {{0, {"disconnect", "stop"}}, {4999, {"disconnect", "stop"}}}, 5000, {"disconnect", "stop"}}),
    [](const ::testing::TestParamInfo<BackgroundCase>& param) { return param.param.name; });

// An unset mode has a word of its own instead of falling back to one of the two modes.
TEST(SettingsSignOutModeName, OwnerSharedOrUnknown) {
  EXPECT_EQ(SettingsSignOut::modeName(UserMode::owner), "owner");
  EXPECT_EQ(SettingsSignOut::modeName(UserMode::shared), "shared");
  EXPECT_EQ(SettingsSignOut::modeName(std::nullopt), "unknown");
}

}  // namespace
}  // namespace nelvo

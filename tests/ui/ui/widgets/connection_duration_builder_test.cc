// The connection clock's builder: it builds its view again only when the
// whole seconds change, follows the real VPN service's duration stream on
// virtual time, and follows another service when it is handed one.
#include "ui/widgets/connection_duration_builder.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>

#include "core/events/app_event_bus.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/format_utils.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

// A view per build: the duration as the clock writes it.
struct Builds {
  int count = 0;
  std::string last;
  ConnectionDurationBuilder::Builder builder() {
    return [this](const Gtk::Widget&, microseconds d) -> Gtk::Widget* {
      ++count;
      last = FormatUtils::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      return Gtk::manage(new Gtk::Label(last));
    };
  }
};

// A duration feed the test adds values to, on virtual time.
class ConnectionDurationBuilderTest : public ::testing::Test {
 protected:
  ConnectionDurationBuilderTest() {
    nelvo::uitest::ensureGtk();
    feed.owner = &durations;
    feed.current = [] { return microseconds(0); };
    feed.stream = [this] { return durations.stream(); };
  }
  platform::ScopedVirtualClock clock;
  platform::StreamController<microseconds> durations;
  ConnectionDurationFeed feed;
};

TEST_F(ConnectionDurationBuilderTest, OnlyANewWholeSecondBuildsAgain) {
  Builds builds;
  auto* view = new ConnectionDurationBuilder(feed, builds.builder());
  EXPECT_EQ(builds.count, 1);
  EXPECT_EQ(builds.last, "00:00:00");
  struct Step {
    microseconds value;
    int builds;
    const char* shown;
  };
  const Step steps[] = {
      {1200ms, 2, "00:00:01"},  {1700ms, 2, "00:00:01"}, {1999ms, 2, "00:00:01"}, {2000ms, 3, "00:00:02"},
      {2000ms, 3, "00:00:02"},  {24h + 2h + 3min + 4s + 500ms, 4, "1d 02:03:04"},
      {1500ms, 5, "00:00:01"},  // a new session starts lower: that is a change too
  };
  for (const Step& step : steps) {
    durations.add(step.value);
    clock->runPending();
    EXPECT_EQ(builds.count, step.builds) << step.value.count();
    EXPECT_EQ(builds.last, step.shown) << step.value.count();
  }
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(view->child())->get_text(), "00:00:01");
  // Gone: later values reach nobody.
  delete view;
  durations.add(9s);
  clock->runPending();
  EXPECT_EQ(builds.count, 5);
}

TEST_F(ConnectionDurationBuilderTest, AViewThatTakesTheNewSecondsItselfIsKept) {
  Builds builds;
  // Takes whole seconds below a minute in place, refuses the rest.
  int updates = 0;
  auto updater = [&updates](Gtk::Widget& child, microseconds d) {
    if (d >= std::chrono::minutes(1)) return false;
    ++updates;
    dynamic_cast<Gtk::Label&>(child).set_text(
        FormatUtils::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d)));
    return true;
  };
  auto view = std::make_unique<ConnectionDurationBuilder>(feed, builds.builder(), updater);
  Gtk::Widget* first = view->child();
  durations.add(1500ms);
  clock->runPending();
  durations.add(1900ms);  // the same whole second: not even the updater hears of it
  clock->runPending();
  durations.add(2s);
  clock->runPending();
  EXPECT_EQ(builds.count, 1);
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(view->child(), first);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(view->child())->get_text(), "00:00:02");
  // Refused: built again.
  durations.add(61s);
  clock->runPending();
  EXPECT_EQ(builds.count, 2);
  EXPECT_EQ(builds.last, "00:01:01");
  EXPECT_NE(view->child(), nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(view->child())->get_text(), "00:01:01");
}

class RealServiceDurationTest : public ::testing::Test {
 protected:
  struct Vpn {
    explicit Vpn(RealServiceDurationTest& t) {
      UnifiedVpnService::Dependencies deps = AppServices::current().unifiedVpnDependencies();
      deps.locks = &t.locks;
      deps.bus = &t.bus;
      deps.stateStore = &t.store;
      deps.platformVpn = engine;
      service = std::make_shared<UnifiedVpnService>(std::move(deps));
      platform::runTask(service->initialize());
    }
    std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
    std::shared_ptr<UnifiedVpnService> service;
  };
  void SetUp() override { nelvo::uitest::ensureGtk(); }
  void TearDown() override {
    for (auto* vpn : {first.get(), second.get()})
      if (vpn) platform::runTask(vpn->service->dispose());
  }
  void advance(platform::Millis by) { clock->advance(by); }

  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  VpnConnectionStateStore store;
  AppEventBus bus;
  UnifiedLockService locks;
  std::unique_ptr<Vpn> first, second;
};

TEST_F(RealServiceDurationTest, TheClockFollowsTheServiceItIsHanded) {
  first = std::make_unique<Vpn>(*this);
  second = std::make_unique<Vpn>(*this);
  first->engine->stages.add("connected");
  advance(0ms);
  ASSERT_EQ(first->service->currentState().state, VpnConnectionState::connected);
  advance(3s + 100ms);

  Builds builds;
  auto view = std::make_unique<ConnectionDurationBuilder>(first->service, builds.builder());
  EXPECT_EQ(builds.last, "00:00:03") << "read at once, not at the next tick";
  const int afterCreation = builds.count;
  advance(1s);
  EXPECT_EQ(builds.last, "00:00:04");
  advance(5s);
  EXPECT_EQ(builds.last, "00:00:09");
  EXPECT_EQ(builds.count, afterCreation + 6) << "one build per second";

  // The same service again: nothing changes.
  view->setService(first->service);
  EXPECT_EQ(builds.count, afterCreation + 6);
  // Another one, not connected: its duration at once, the first one's ticks no more.
  view->setService(second->service);
  EXPECT_EQ(builds.last, "00:00:00");
  const int afterSwitch = builds.count;
  advance(3s);
  EXPECT_EQ(builds.count, afterSwitch);
  EXPECT_EQ(view->duration(), microseconds(0));
}

}  // namespace

}  // namespace nelvo

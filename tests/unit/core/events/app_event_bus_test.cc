// Event bus delivery order and the text forms of events.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

namespace nelvo {
namespace {

using namespace std::chrono_literals;

// Subscribers append text to log_, so one vector comparison checks both what was delivered and in
// what order. Stream deliveries wait until a test calls clock_->runPending(), while type callbacks
// write to log_ during publish itself.
class AppEventBusTest : public ::testing::Test {
 protected:
  // The hook counts the errors and drops the exception, so a test can assert how many failures
  // arrived. It captures this and so must not outlive the fixture.
  void SetUp() override {
    platform::setAsyncErrorHook([this](std::exception_ptr) { ++asyncErrors_; });
  }
  // Takes the hook away while the fixture still exists; left in place, it would hold a dangling
  // this once the test object is destroyed.
  void TearDown() override { platform::setAsyncErrorHook(nullptr); }

  // Declared before bus_, so it is constructed first and destroyed last: the virtual clock is in
  // place for the whole life of the bus.
  platform::ScopedVirtualClock clock_;
  AppEventBus bus_;  // a private bus per test; the process-wide one is AppServices::current().eventBus()
  std::vector<std::string> log_;
  int asyncErrors_ = 0;
};

// The callback is registered after the stream listener yet logs first, so the kind of subscription
// decides the timing, not the order of registration.
TEST_F(AppEventBusTest, TypeCallbacksRunBeforePublishReturnsStreamListenersLater) {
  auto sub = bus_.subscribeToVpnServerSwitchStarted(
      [this](const VpnServerSwitchStartedEvent& e) { log_.push_back("stream " + e.to); });
  bus_.subscribeToTypeCallback<VpnServerSwitchStartedEvent>(
      [this](const VpnServerSwitchStartedEvent& e) { log_.push_back("callback " + e.to); });

  bus_.publish(VpnServerSwitchStartedEvent("a", "b", "Bravo"));
  // Checked before the clock runs: only the callback has written, which shows that publish does
  // not call stream listeners inline.
  EXPECT_EQ(log_, (std::vector<std::string>{"callback b"}));
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"callback b", "stream b"}));
}

// The throwing callback sits between two good ones, so the log shows both sides of the throw:
// "first" ran before it, "third" after it, and the stream listener still got the event.
TEST_F(AppEventBusTest, ThrowingCallbackStopsNeitherOtherCallbacksNorTheStream) {
  auto sub = bus_.subscribe([this](const AppEvent& e) { log_.push_back("stream " + e.typeName()); });
  bus_.subscribeToTypeCallback<VpnServerSwitchCompletedEvent>(
      [this](const VpnServerSwitchCompletedEvent&) { log_.push_back("first"); });
  bus_.subscribeToTypeCallback<VpnServerSwitchCompletedEvent>(
      [](const VpnServerSwitchCompletedEvent&) { throw std::runtime_error("broken subscriber"); });
  bus_.subscribeToTypeCallback<VpnServerSwitchCompletedEvent>(
      [this](const VpnServerSwitchCompletedEvent&) { log_.push_back("third"); });

  // The error stays inside the bus, so a caller of publish needs no try block for a failing
  // callback.
  EXPECT_NO_THROW(bus_.publish(VpnServerSwitchCompletedEvent(true)));
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "third", "stream VpnServerSwitchCompletedEvent"}));
}

// The failing listener subscribes first, so "good" in the log shows that delivery goes on after
// the throw. One event and one failing listener give an error count of exactly 1.
TEST_F(AppEventBusTest, ThrowingStreamListenerGoesToTheAsyncHookAndOthersStillReceive) {
  auto bad = bus_.subscribe([](const AppEvent&) { throw std::runtime_error("listener failed"); });
  auto good = bus_.subscribe([this](const AppEvent&) { log_.push_back("good"); });
  bus_.publish(AppNotificationsChangedEvent());
  clock_->runPending();
  EXPECT_EQ(asyncErrors_, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"good"}));
}

TEST_F(AppEventBusTest, TypedSubscriptionsFilterAndCallbacksMatchExactTypeOnly) {
  auto sub = bus_.subscribeToVpnConnectionCompleted(
      [this](const VpnConnectionCompletedEvent& e) { log_.push_back("completed " + e.serverId.value_or("-")); });
  bus_.publish(VpnDisconnectionCompletedEvent(true));
  // The filter goes by event type and not by outcome: this event reports success as false and is
  // still delivered, while the disconnection and started events around it are dropped.
  bus_.publish(VpnConnectionCompletedEvent(false, "boom", "de-1"));
  bus_.publish(VpnConnectionStartedEvent("de-1", std::nullopt, "standard"));
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"completed de-1"}));
}

TEST_F(AppEventBusTest, StreamKeepsPublishingOrderAndLateSubscribersMissEarlierEvents) {
  bus_.publish(ServerListRefreshRequestEvent("lost", false));
  // Drains the first event while nobody is subscribed, so its delivery is over before the
  // subscription below is made and "lost" must not show up in the log.
  clock_->runPending();
  auto sub = bus_.subscribeToType<ServerListRefreshRequestEvent>(
      [this](const ServerListRefreshRequestEvent& e) { log_.push_back(e.source); });
  for (const char* s : {"one", "two", "three"}) bus_.publish(ServerListRefreshRequestEvent(s, true));
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"one", "two", "three"}));
  // Cancelled only after the three events were delivered, so the size check at the end fails if
  // one more event gets through.
  sub.cancel();
  bus_.publish(ServerListRefreshRequestEvent("after cancel", true));
  clock_->runPending();
  EXPECT_EQ(log_.size(), 3u);
}

// Callbacks nest like ordinary function calls: the inner publish runs its own callbacks to the end
// before the outer one moves on to "outer 2". The stream does not nest; it delivers the outer
// event first, although the inner publish returned earlier.
TEST_F(AppEventBusTest, EventPublishedInsideACallbackRunsItsCallbacksFirst) {
  bus_.subscribeToTypeCallback<VpnServerSwitchStartedEvent>([this](const VpnServerSwitchStartedEvent&) {
    log_.push_back("outer 1");
    // Re-enters publish while the bus is still going through the callbacks of the outer event, so
    // the bus must allow a nested call at this point.
    bus_.publish(VpnServerSwitchCompletedEvent(true));
  });
  bus_.subscribeToTypeCallback<VpnServerSwitchStartedEvent>(
      [this](const VpnServerSwitchStartedEvent&) { log_.push_back("outer 2"); });
  bus_.subscribeToTypeCallback<VpnServerSwitchCompletedEvent>(
      [this](const VpnServerSwitchCompletedEvent&) { log_.push_back("inner"); });
  auto sub = bus_.subscribe([this](const AppEvent& e) { log_.push_back("stream " + e.typeName()); });

  bus_.publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"outer 1", "inner", "outer 2", "stream VpnServerSwitchStartedEvent",
                                             "stream VpnServerSwitchCompletedEvent"}));
}

TEST_F(AppEventBusTest, EmitVpnConnectionProgressPublishesTheEvent) {
  auto sub = bus_.subscribeToType<VpnConnectionProgressEvent>(
      [this](const VpnConnectionProgressEvent& e) { log_.push_back(e.toString()); });
  // The arguments here run id, server, stage, progress, which differs from both the event's
  // constructor and its text form. The full text is compared so that swapped strings would be
  // noticed.
  bus_.emitVpnConnectionProgress("1765701602000", "de-1", "configuring", 0.3);
  clock_->runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "VpnConnectionProgressEvent(connectionId: 1765701602000, progress: 0.3, stage: configuring, "
                      "serverId: de-1)"}));
}

// Pins the exact toString() output for one or more events of each listed type; a changed label,
// order or number format fails here.
TEST(AppEventTextForm, EveryShape) {
  struct Case {
    // Held through the base type, so the table can mix event types and toString() is called
    // through AppEvent.
    std::shared_ptr<const AppEvent> event;
    std::string expected;
  };
  // An absent optional prints as null. Durations have two forms: ConnectionMetricsEvent cuts to
  // whole seconds, so 2900 ms gives 2s, while the completion events print hours, minutes, seconds
  // and six decimals, so 2500 ms gives 0:00:02.500000. Enums differ too: the sign-out scope
  // carries its type name, the VPN stages do not. ServerSelectionEvent leaves its metadata out of
  // the text.
  const std::vector<Case> cases = {
      {std::make_shared<AppNotificationsChangedEvent>(), "AppNotificationsChangedEvent()"},
      {std::make_shared<NavigationRequestEvent>("referrals", EventMap{{"source", "main_screen_header"}}),
       "NavigationRequestEvent(destination: referrals, parameters: {source: main_screen_header})"},
      {std::make_shared<ServerSelectionRequestEvent>(
           "home", EventMap{{"platform", "linux"}, {"serverId", "de-1"}, {"autoConnect", true}}),
       "ServerSelectionRequestEvent(source: home, metadata: {platform: linux, serverId: de-1, autoConnect: true})"},
      {std::make_shared<ConnectionMetricsEvent>(10, 20, std::chrono::milliseconds(2900)),
       "ConnectionMetricsEvent(bytesIn: 10, bytesOut: 20, duration: 2s)"},
      {std::make_shared<ConnectionMetricsEvent>(0, 0, EventDuration(0)),
       "ConnectionMetricsEvent(bytesIn: 0, bytesOut: 0, duration: 0s)"},
      {std::make_shared<FavoritesUpdatedEvent>(std::vector<std::string>{}, "AppCacheService.initialize"),
       "FavoritesUpdatedEvent(count: 0, changedServerId: null, added: null, source: AppCacheService.initialize)"},
      {std::make_shared<ServerSelectionEvent>(std::nullopt, "de-1", "Frankfurt", "DE",
                                              EventMap{{"serverAlias", "fra"}}),
       "ServerSelectionEvent(from: null, to: de-1, name: Frankfurt)"},
      {std::make_shared<ServerListUpdatedEvent>(std::vector<EventMap>{EventMap{{"id", "a"}}, EventMap{{"id", "b"}}},
                                                true),
       "ServerListUpdatedEvent(serverCount: 2, isRefresh: true, source: null)"},
      {std::make_shared<VpnServerSwitchCompletedEvent>(true, std::nullopt, "de-2", std::chrono::milliseconds(2500)),
       "VpnServerSwitchCompletedEvent(success: true, error: null, newServerId: de-2, duration: 0:00:02.500000)"},
      {std::make_shared<VpnConnectionCompletedEvent>(false, "timeout", std::nullopt,
                                                     std::chrono::hours(1) + std::chrono::microseconds(7)),
       "VpnConnectionCompletedEvent(success: false, error: timeout, serverId: null, duration: 1:00:00.000007)"},
      {std::make_shared<UserSignedOutEvent>(AuthSignOutScope::tunnel, "sign_out"),
       "UserSignedOutEvent(scope: AuthSignOutScope.tunnel, source: sign_out)"},
      {std::make_shared<TunnelSessionEstablishedEvent>("vpn_auth", 42, true),
       "TunnelSessionEstablishedEvent(source: vpn_auth, accountId: 42, hasConfigToken: true)"},
      {std::make_shared<VpnLeakDetectedEvent>(std::vector<std::string>{"ipv6", "dns"}),
       "VpnLeakDetectedEvent(leakTypes: [ipv6, dns])"},
      {std::make_shared<VpnConnectionProgressEvent>("1", 1.0, "connecting"),
       "VpnConnectionProgressEvent(connectionId: 1, progress: 1.0, stage: connecting, serverId: null)"},
      {std::make_shared<ActionCompletedEvent>("load_servers", true, std::nullopt, std::chrono::milliseconds(311)),
       "ActionCompletedEvent(actionType: load_servers, success: true, error: null, duration: 0:00:00.311000)"},
      {std::make_shared<VpnStateChangedEvent>(VpnStage::connecting, VpnStage::connected,
                                              EventMap{{"connectionState", "VpnConnectionState.connected"}}),
       "VpnStateChangedEvent(previousState: connecting, newState: connected, metadata: {connectionState: "
       "VpnConnectionState.connected})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event->toString(), c.expected);
}

}  // namespace
}  // namespace nelvo

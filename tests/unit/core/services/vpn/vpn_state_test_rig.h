/*
 * Test stages enter either directly through the controller or as raw words on the scripted
 * engine's stream. The controller updates the shared runtime state and calls back into the rig,
 * which drives the ticker and the UI bridge and counts the remaining calls. Events and store
 * commits are written down as they happen, so tests can check both their content and their
 * relative order. SetUp wires the callbacks before it builds the controller, and TearDown detaches
 * the listeners before it checks for errors from background work.
 */
#pragma once
// A connection state machine on the virtual clock: the real controller, lock
// service, event bus and state store, with a scripted engine that replays
// stage strings and traffic ticks, and callbacks that do what the unified VPN
// service does with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/managers/server_manager.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_ui_bridge.h"
#include "core/services/vpn/vpn_connection_duration_ticker.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/services/vpn/vpn_state_controller.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/scripted_platform_vpn.h"

namespace nelvo::testing_vpn {

using namespace std::chrono_literals;

using test::ScriptedPlatformVpn;

using HeldLock = test::HeldLock;

// Stages are kept as words, so a failed comparison prints readable names.
struct StateChange {
  std::string previous;
  std::string next;
  EventMap metadata;
};

class VpnStateRig : public ::testing::Test {
 public:
  void SetUp() override {
    // The hook is process-wide and captures this fixture, so TearDown has to remove it before the
    // fixture goes away.
    platform::setAsyncErrorHook([this](std::exception_ptr) { ++asyncErrors; });
    bus.subscribeToTypeCallback<VpnStateChangedEvent>([this](const VpnStateChangedEvent& e) {
      changes.push_back({vpnStageWord(e.previousState), vpnStageWord(e.newState), e.metadata});
      // Events and store commits share one list, which lets a test check whether a stage was
      // committed before it was announced.
      order.push_back("event:" + vpnStageWord(e.newState));
    });
    bus.subscribeToTypeCallback<ConnectionMetricsEvent>(
        [this](const ConnectionMetricsEvent& e) { metrics.push_back(e); });
    bus.subscribeToTypeCallback<VpnDisconnectionCompletedEvent>(
        [this](const VpnDisconnectionCompletedEvent&) { ++disconnectionEvents; });
    // Announced stages only: commits of the server, the flags or the counters
    // are no step of the stage order.
    storeListener = store.addListener([this] {
      if (store.snapshot().stageAnnouncements == seenAnnouncements) return;
      // Remembering the count makes one entry per announcement: going from 3 to 4 adds an entry,
      // and a later commit that leaves it at 4 returns early.
      seenAnnouncements = store.snapshot().stageAnnouncements;
      order.push_back("commit:" + vpnStageWord(store.snapshot().stage));
    });

    callbacks.updateConnectionState = [this](VpnConnectionState state) {
      if (runtime.connectionState != state) runtime.connectionState = state;
      // Any state other than connected stops the ticker, so it runs again only after a restart or
      // start.
      if (state != VpnConnectionState::connected) ticker.stop();
    };
    callbacks.updateAnimationState = [this](bool on) { bridge.updateAnimationState(on); };
    callbacks.updateErrorState = [this](std::optional<std::string> m) { bridge.updateErrorState(m); };
    callbacks.notifyListeners = [this] { ++notified; };
    callbacks.persistState = [this] { ++persisted; };
    callbacks.cancelConnectionTimeout = [this] { ++timeoutCancels; };
    callbacks.markHasEverConnectedVpn = [this] { hasEverConnected = true; };
    callbacks.restartConnectionDurationTicker = [this] { ticker.restart(); };
    // Built last, because it is handed the callbacks filled in above and keeps working on the
    // rig's own bus, locks, engine, runtime and store.
    controller =
        std::make_unique<VpnStateController>(callbacks, bus, locks, engine, runtime, programCollaborators(), store);
    controller->setupListeners();
  }
  // The program's row lookup and publishers.
  static VpnStateCollaborators programCollaborators() {
    auto& app = AppServices::current();
    // These are pointers to services owned by the application, so they must outlive the
    // controller.
    return {&app.serverRowLookup(), &app.connectEvents(), &app.switchEvents()};
  }
  void TearDown() override {
    controller->disposeListeners();
    // Lets work due within a second run while the error hook is still installed, so that its
    // failures count in the check below.
    clock->advance(1s);
    platform::setAsyncErrorHook(nullptr);
    EXPECT_EQ(asyncErrors, 0);
  }

  void apply(VpnStage stage, const std::string& origin = "core") {
    // Skips the engine's word stream, so the stage is handled during the call; use emit when
    // parsing and delivery matter.
    controller->handleVpnStateChange(stage, origin);
  }
  void emit(const std::string& raw) {
    engine.stages.add(raw);
    // Stream delivery waits for the loop, so the word is processed here and its effects are
    // visible on return.
    clock->runPending();
  }
  std::chrono::seconds duration() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
        VpnRuntimeConnectionDuration::connectionDurationAsDuration(runtime));
  }
  std::vector<std::string> appliedStages() const {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.next);
    return out;
  }
  void connectFresh() {
    // No time passes between these stages, so the connection clock starts at zero when the last
    // one is applied.
    for (VpnStage s : {VpnStage::prepare, VpnStage::connecting, VpnStage::waitConnection, VpnStage::authenticating, VpnStage::connected}) apply(s);
  }

  // Declared first, so the members below are built and destroyed while virtual time is in force.
  platform::ScopedVirtualClock clock;
  AppEventBus bus;
  UnifiedLockService locks;
  VpnConnectionStateStore store;
  ScriptedPlatformVpn engine;
  VpnRuntimeState runtime;
  VpnStateCallbacks callbacks;
  VpnConnectionDurationTicker ticker{[this] { return VpnRuntimeConnectionDuration::connectionDurationAsDuration(runtime); }};
  // The controller is looked up when the callback runs, not now; it is still null until SetUp
  // creates it, so the bridge must not report errors before then.
  UnifiedVpnUiBridge bridge{runtime, [this](std::string m) { return controller->handleConnectionError(std::move(m)); },
                            [this] { return runtime.connectionState; }};
  // Declared after everything it refers to, so it is destroyed before them.
  std::unique_ptr<VpnStateController> controller;
  platform::ListenerHandle storeListener;

  std::vector<StateChange> changes;
  std::vector<std::string> order;
  std::uint64_t seenAnnouncements = 0;
  std::vector<ConnectionMetricsEvent> metrics;
  int disconnectionEvents = 0;
  int notified = 0;
  int persisted = 0;
  int timeoutCancels = 0;
  bool hasEverConnected = false;
  int asyncErrors = 0;
};

}  // namespace nelvo::testing_vpn

#pragma once
// The switching service over the real unified VPN service with a scripted
// engine, the real lock service, event bus, stores and configuration cache,
// on the virtual clock. The connect entry behind the switch connect facade
// is scripted as the connect pipeline behaves: it takes "connect_vpn",
// reports "connecting", and comes up (stage "connected" and a successful
// completion for its server) after a delay, or never.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/server_switching/switch_engine.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/server_switching/server_switching_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "platform/async/delay.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo::testing_vpn {

class SwitchRig : public UnifiedVpnServiceRig {
 protected:
  struct ConnectCall {
    std::string kind;  // "standard" or "seamless"
    std::string intent;
    std::string serverId;
    platform::Millis at{0};
  };
  // How the scripted connect of a server behaves.
  struct Behaviour {
    std::optional<platform::Millis> upAfter = platform::Millis(800);  // none: never comes up
    // When set, it comes up at this time of the monotonic clock instead.
    std::optional<platform::Millis> upAt;
    platform::Millis failAfter{60000};                                // when it never comes up
    // When it comes up: the engine's word (tunnel up, a successful
    // completion) comes this long before the state machine sees the stage
    // "connected"; a negative lag puts the stage first.
    platform::Millis stageLag{0};
  };

  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    engine->stopEndsTunnel = true;
    start();
    env.services().locks().resetForTesting();
    rows = {test::serverRow("A"), test::serverRow("B"), test::serverRow("C")};
    store().commit({rows, rows[0], false});
    manager = std::make_unique<test::FakeServerManager>(store(), rows);
    coordinator = std::make_unique<MainScreenServerCoordinator>(*manager, MainScreenServerCoordinator::Hooks{}, store());
    screen = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    for (const auto& r : rows) cacheConfig(r->id);

    SwitchConnectFacade::Dependencies f;
    f.unifiedVpnService = vpnShared();
    f.screenState = screen.get();
    f.serverListGetter = [this] { return store().servers(); };
    f.selectedServerGetter = [this] { return coordinator->selectedServer(); };
    f.pendingTargetIdGetter = [this] { return screen->switchingTargetId(); };
    f.isAuthenticated = [] { return true; };
    f.entries.standard = [this](VpnServerRow row) { return scriptedConnect(this, "standard", "connect", row); };
    f.entries.seamless = [this](VpnServerRow selected, VpnServerRows list, SessionStartIntent intent,
                                std::optional<std::string> targetId) {
      VpnServerRow row = selected;
      for (const auto& r : list)
        if (targetId && r->id == *targetId) row = r;
      return scriptedConnect(this, "seamless", sessionStartIntentWire(intent), row);
    };
    facade = std::make_shared<SwitchConnectFacade>(env.services().switchConnectDependencies(f));

    ServerSwitchDependencies& d = deps;
    d.screenState = screen.get();
    d.loadingStateManager = &env.services().loadingStates();
    d.serverCoordinator = coordinator.get();
    d.unifiedVpnService = vpnShared();
    d.switchConnect = facade;
    switching = std::make_unique<ServerSwitchingService>(env.services().switchDependencies(d));

    events = env.services().eventBus().subscribe([this](const AppEvent& e) { onEvent(e); });
    screenListener = screen->addListener([this] {
      if (screen->switchingPhase() && (phases.empty() || phases.back() != *screen->switchingPhase()))
        phases.push_back(*screen->switchingPhase());
    });
  }

  void TearDown() override {
    switching.reset();
    screenListener = {};
    if (screen) screen->dispose();
    UnifiedVpnServiceRig::TearDown();
  }

  std::shared_ptr<UnifiedVpnService> vpnShared() {
    service();
    return vpn;
  }
  ServerListStore& store() { return env.services().serverList(); }
  VpnServerRow row(const std::string& id) {
    for (const auto& r : rows)
      if (r->id == id) return r;
    return nullptr;
  }
  void cacheConfig(const std::string& id) {
    VpnConfig config;
    config.config = "client\ndev tun\nremote 10.0.0.1 1194\n";
    config.serverId = id;
    platform::runTask(env.services().configCache().cacheConfig(id, config, std::nullopt));
  }

  // The tunnel is up on A, as the engine reports it.
  void connectedToA() {
    stage("connecting");
    engine->connected = true;
    engine->currentState = "connected";
    stage("connected");
    ASSERT_EQ(runtime().connectionState, VpnConnectionState::connected);
  }

  // Starts a switch request; its outcome lands in `outcome`.
  std::shared_ptr<platform::Completer<void>> request(const std::string& id) {
    auto outcome = std::make_shared<platform::Completer<void>>();
    platform::spawn(platform::detail::completeFrom<void>(switching->switchToServer(row(id)), outcome));
    settle();
    return outcome;
  }

  static platform::Task<void> holdConnect(SwitchRig* rig, std::string serverId, Behaviour b,
                                          std::shared_ptr<bool> cameUp) {
    rig->engine->stages.add("connecting");
    if (b.upAfter) {
      co_await platform::delay(*b.upAfter);
      if (b.stageLag.count() < 0) {
        rig->engine->currentState = "connected";
        rig->engine->stages.add("connected");
        co_await platform::delay(-b.stageLag);
      }
      rig->engine->connected = true;
      rig->engine->currentState = "connected";
      rig->env.services().eventBus().publish(VpnConnectionCompletedEvent(true, std::nullopt, serverId));
      *cameUp = true;
      if (b.stageLag.count() > 0) {
        co_await platform::delay(b.stageLag);
        rig->engine->stages.add("connected");
      } else if (b.stageLag.count() == 0) {
        rig->engine->stages.add("connected");
      }
      co_return;
    }
    co_await platform::delay(b.failAfter);
  }

  static platform::Task<SwitchConnectResult> scriptedConnect(SwitchRig* rig, std::string kind, std::string intent,
                                                             VpnServerRow row) {
    const std::string id = row ? row->id : "";
    rig->calls.push_back({kind, intent, id, platform::Clock::current().monotonicNow()});
    auto& locks = rig->env.services().locks();
    if (locks.isOperationActive("connect_vpn")) co_return SwitchConnectResult::suppressedResult();
    Behaviour b = rig->behaviours.count(id) ? rig->behaviours[id] : Behaviour{};
    if (b.upAt) b.upAfter = std::max(platform::Millis(0), *b.upAt - platform::Clock::current().monotonicNow());
    auto cameUp = std::make_shared<bool>(false);
    std::function<platform::Task<void>()> action = [rig, id, b, cameUp] { return holdConnect(rig, id, b, cameUp); };
    platform::Task<void> run = locks.executeOperation<void>("connect_vpn", std::move(action), true);
    auto done = co_await platform::attempt(std::move(run));
    if (!done) co_return SwitchConnectResult::failed(done.error());
    if (*cameUp) co_return SwitchConnectResult::succeeded();
    // The pipeline's failure takes the attempt back to disconnected.
    rig->engine->stages.add("disconnected");
    co_return SwitchConnectResult::failed(std::make_exception_ptr(std::runtime_error("Connection timeout")));
  }

  void onEvent(const AppEvent& e) {
    if (auto* s = dynamic_cast<const VpnServerSwitchStartedEvent*>(&e)) started.push_back(s->to);
    if (auto* c = dynamic_cast<const VpnServerSwitchCompletedEvent*>(&e)) {
      completed.push_back(std::string(c->success ? "ok " : "fail ") + c->newServerId.value_or("") +
                          (c->error ? " " + *c->error : ""));
      completedWhileConnected.push_back(runtime().connectionState == VpnConnectionState::connected);
    }
    if (auto* r = dynamic_cast<const ServerListRefreshRequestEvent*>(&e)) refreshSources.push_back(r->source);
  }

  // An engine of its own over the same parts, for driving one component.
  std::shared_ptr<SwitchEngine> engineForTest() {
    return std::make_shared<SwitchEngine>(std::make_shared<const ServerSwitchDependencies>(env.services().switchDependencies(deps)),
                                          std::make_shared<SwitchSession>());
  }

  int seamlessCalls() const {
    int n = 0;
    for (const auto& c : calls) n += c.kind == "seamless";
    return n;
  }
  int stops() { return static_cast<int>(std::count(engine->journal.begin(), engine->journal.end(), "stopVpn")); }

  VpnServerRows rows;
  ServerSwitchDependencies deps;
  std::unique_ptr<test::FakeServerManager> manager;
  std::unique_ptr<MainScreenServerCoordinator> coordinator;
  std::unique_ptr<MainScreenStateProvider> screen;
  std::shared_ptr<SwitchConnectFacade> facade;
  std::unique_ptr<ServerSwitchingService> switching;
  std::map<std::string, Behaviour> behaviours;
  std::vector<ConnectCall> calls;
  std::vector<std::string> started;
  std::vector<std::string> completed;
  // For each completion: whether the runtime state was connected when it
  // was delivered (in the loop turn after its publication).
  std::vector<bool> completedWhileConnected;
  std::vector<std::string> refreshSources;
  std::vector<SwitchPhase> phases;
  platform::Subscription events;
  platform::ListenerHandle screenListener;
};

}  // namespace nelvo::testing_vpn

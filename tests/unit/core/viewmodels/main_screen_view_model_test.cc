// The main screen's view model: what a tap on the connect control does for
// every stage and platform answer, and how a picked server is switched to,
// with the real state provider, stores and locks and recorded VPN parts.
#include "core/viewmodels/main_screen_view_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/fakes/held_lock.h"

namespace nelvo {
namespace {

using platform::Task;
using S = VpnConnectionState;

struct SwitchAborted : std::runtime_error {
  SwitchAborted() : std::runtime_error("aborted") {}
};
struct LeaseRefused : std::runtime_error {
  LeaseRefused(bool gone, std::optional<std::string> text)
      : std::runtime_error("lease refused"), refusal{gone, std::move(text)} {}
  MainScreenViewModel::LeaseRefusal refusal;
};

Task<void> done() { co_return; }

// The VPN service, switching service and catalogue feedback as the view
// model sees them; every call is recorded.
struct RecordedVpn {
  bool platformConnected = false;
  bool platformThrows = false;
  bool everConnected = true;
  S state = S::disconnected;
  std::string connectedId;
  std::exception_ptr switchError;
  bool noticePending = false;

  std::vector<std::string> disconnects;
  std::vector<std::string> switches;
  std::vector<std::string> remembered;
  std::vector<std::string> demotions;
  std::vector<std::string> switchStoreTargetDuringSwitch;

  MainScreenViewModel::Dependencies dependencies(test::FakeServerManager& manager, ServerSwitchStateStore& store) {
    MainScreenViewModel::Dependencies d;
    d.locks = &AppServices::current().locks();
    d.isActuallyConnected = [this] { return answer(this); };
    d.disconnectVpn = [this](std::string origin) { return disconnect(this, std::move(origin)); };
    d.hasEverConnectedVpn = [this] { return everConnected; };
    d.connectionState = [this] { return state; };
    d.connectedServerId = [this] { return connectedId; };
    d.switchToServer = [this, &store](VpnServerRow server) {
      switches.push_back(server->id);
      switchStoreTargetDuringSwitch.push_back(store.uiTargetServerId().value_or("none"));
      return switchTo(switchError);
    };
    d.isSwitchAborted = [](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const SwitchAborted&) {
        return true;
      } catch (...) {
        return false;
      }
    };
    d.leaseRefusal = [](std::exception_ptr e) -> std::optional<MainScreenViewModel::LeaseRefusal> {
      try {
        std::rethrow_exception(e);
      } catch (const LeaseRefused& r) {
        return r.refusal;
      } catch (...) {
        return std::nullopt;
      }
    };
    d.serverRemovedNoticePending = [this] { return noticePending; };
    d.rememberSessionFailure = [this](const std::string& id, bool present) {
      remembered.push_back(id + (present ? "+dialog" : ""));
    };
    d.applyLocalDemotion = [this, &manager](std::string id) {
      demotions.push_back(id);
      return demote(&manager, std::move(id));
    };
    return d;
  }

  // Coroutines take what they use as parameters (a capturing coroutine
  // lambda would read its closure after it may be gone).
  static Task<bool> answer(RecordedVpn* self) {
    if (self->platformThrows) throw std::runtime_error("no answer");
    co_return self->platformConnected;
  }
  static Task<void> disconnect(RecordedVpn* self, std::string origin) {
    self->disconnects.push_back(origin);
    co_return;
  }
  static Task<void> switchTo(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
    co_return;
  }
  static Task<void> demote(test::FakeServerManager* manager, std::string id) {
    co_await platform::delay(platform::Millis(10));
    co_await manager->applyLocalDemotion(id);
  }
};

class MainScreenViewModelTest : public ::testing::Test {
 protected:
  MainScreenViewModelTest()
      : manager(env.services().serverList(), {test::serverRow("de-1"), test::serverRow("fr-1", "France", "FR")}),
        provider(env.services().mainScreenSources()),
        model(vpn.dependencies(manager, env.services().switchStateStore())) {}

  void stage(S state, VpnStage stage) {
    env.services().connectionStateStore().commit(state, VpnStage::disconnected, stage);
    vpn.state = state;
  }
  void runAll() {
    for (int i = 0; i < 10; ++i) clock->advance(platform::Millis(10));
  }

  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  RecordedVpn vpn;
  test::FakeServerManager manager;
  MainScreenStateProvider provider;
  MainScreenViewModel model;
};

TEST_F(MainScreenViewModelTest, ConnectTap) {
  struct Case {
    const char* name;
    S state;
    VpnStage stage;
    bool platformConnected;
    bool platformThrows;
    bool hasServers, hasSelection, everConnected;
    const char* expected;  // "disconnect", "connect", "picker" or "nothing"
  };
  const Case cases[] = {
      {"connected", S::connected, VpnStage::connected, true, false, true, true, true, "disconnect"},
      {"stage connected, platform says down", S::connected, VpnStage::connected, false, false, true, true, true,
       "disconnect"},
      {"stage disconnected, platform has a tunnel", S::disconnected, VpnStage::disconnected, true, false, true, true, true,
       "disconnect"},
      {"disconnected, ready", S::disconnected, VpnStage::disconnected, false, false, true, true, true, "connect"},
      {"platform fails to answer", S::disconnected, VpnStage::disconnected, false, true, true, true, true, "connect"},
      {"after an error", S::error, VpnStage::error, false, false, true, true, true, "connect"},
      {"no_connection", S::disconnected, VpnStage::noConnection, false, false, true, true, true, "connect"},
      {"denied", S::error, VpnStage::denied, false, false, true, true, true, "connect"},
      {"first tap ever", S::disconnected, VpnStage::disconnected, false, false, true, true, false, "picker"},
      {"nothing selected", S::disconnected, VpnStage::disconnected, false, false, true, false, true, "picker"},
      {"empty list", S::disconnected, VpnStage::disconnected, false, false, false, true, true, "picker"},
      {"prepare", S::preparing, VpnStage::prepare, false, false, true, true, true, "nothing"},
      {"disconnecting", S::disconnecting, VpnStage::disconnecting, false, false, true, true, true, "nothing"},
      {"reconnect", S::disconnected, VpnStage::reconnect, false, false, true, true, true, "nothing"},
      {"unknown stage", S::disconnected, VpnStage::unknown, false, false, true, true, true, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage(c.state, c.stage);
    vpn.platformConnected = c.platformConnected;
    vpn.platformThrows = c.platformThrows;
    vpn.everConnected = c.everConnected;
    vpn.disconnects.clear();
    int connects = 0, pickers = 0;
    auto connect = [&connects] {
      ++connects;
      return done();
    };
    platform::spawn(model.handleConnectClick(provider, c.hasServers, c.hasSelection, connect, [&] { ++pickers; }));
    runAll();
    const std::string did = !vpn.disconnects.empty() ? "disconnect"
                            : connects               ? "connect"
                            : pickers                ? "picker"
                                                     : "nothing";
    EXPECT_EQ(did, c.expected);
    EXPECT_LE(vpn.disconnects.size() + connects + pickers, 1u);
    if (!vpn.disconnects.empty()) { EXPECT_EQ(vpn.disconnects[0], "user"); }
  }
}

TEST_F(MainScreenViewModelTest, ServerSelection) {
  auto leaseError = [](bool gone, std::optional<std::string> text) {
    return std::make_exception_ptr(LeaseRefused(gone, std::move(text)));
  };
  struct Case {
    const char* name;
    S state;
    bool switchLock;
    std::string connectedId;
    std::exception_ptr switchError;
    bool noticePending;
    // Expected.
    std::string info;
    std::string error;
    bool switched;
    std::string targetDuringSwitch;  // the switch store's UI target while switching
    bool selected;
    bool demoted;
  };
  const Case cases[] = {
      {"switch in progress", S::connecting, true, "", nullptr, false, "Switch in progress... Please wait", "", false,
       "", false, false},
      {"switch lock while disconnected", S::disconnected, true, "", nullptr, false, "", "", true, "none", true,
       false},
      {"already connected to it", S::connected, false, "fr-1", nullptr, false, "Already connected to France", "",
       false, "", false, false},
      {"connected elsewhere: a switch", S::connected, false, "de-1", nullptr, false, "", "", true, "fr-1", true,
       false},
      {"disconnected: a connect", S::disconnected, false, "", nullptr, false, "", "", true, "none", true, false},
      {"(a) switch aborted", S::connected, false, "de-1", std::make_exception_ptr(SwitchAborted()), false, "", "",
       true, "fr-1", false, false},
      {"(b) a removed-server notice is pending", S::disconnected, false, "", leaseError(true, "gone"), true, "", "",
       true, "none", false, false},
      {"(c) the server left the catalogue", S::disconnected, false, "", leaseError(true, "gone"), false, "", "", true,
       "none", false, true},
      {"(d) another refusal with a text", S::disconnected, false, "", leaseError(false, "Too many devices"), false, "",
       "Too many devices", true, "none", false, false},
      {"(d) another refusal without a text", S::disconnected, false, "", leaseError(false, std::nullopt), false, "",
       "", true, "none", false, false},
      {"(e) any other error", S::disconnected, false, "", std::make_exception_ptr(std::runtime_error("boom")), false,
       "", "", true, "none", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppTestEnv caseEnv;
    RecordedVpn v;
    test::FakeServerManager m(caseEnv.services().serverList(), manager.list);
    ServerListStore::Commit fill;
    fill.servers = m.list;
    caseEnv.services().serverList().commit(std::move(fill));
    MainScreenStateProvider p(caseEnv.services().mainScreenSources());
    MainScreenViewModel vm(v.dependencies(m, caseEnv.services().switchStateStore()));
    caseEnv.services().connectionStateStore().commit(
        c.state, VpnStage::disconnected, vpnStageFromWord(nameOf(c.state)).value_or(VpnStage::unknown));
    v.state = c.state;
    v.connectedId = c.connectedId;
    v.switchError = c.switchError;
    v.noticePending = c.noticePending;
    std::optional<test::HeldLock> switchLock;
    if (c.switchLock) switchLock.emplace(caseEnv.services().locks(), "switch_server");
    std::string info, error;
    auto fr = m.list[1];
    platform::spawn(vm.handleServerSelection(fr, p, [&](const std::string& t) { info += t; },
                                             [&](const std::string& t) { error += t; }));
    runAll();
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(!v.switches.empty(), c.switched);
    if (c.switched) { EXPECT_EQ(v.switchStoreTargetDuringSwitch.at(0), c.targetDuringSwitch); }
    EXPECT_EQ(caseEnv.services().serverList().selected() == fr, c.selected);
    EXPECT_EQ(caseEnv.services().serverList().isLocallyDemoted("fr-1"), c.demoted);
    EXPECT_EQ(v.remembered, c.demoted ? std::vector<std::string>{"fr-1+dialog"} : std::vector<std::string>{});
    switchLock.reset();
    clock->runPending();
  }
}

}  // namespace
}  // namespace nelvo

// Stage to connection state, the persisted index order, and the stage-pair
// table.
#include <gtest/gtest.h>

#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "core/services/vpn/vpn_state_transition.h"

namespace nelvo {
namespace {

using S = VpnConnectionState;

TEST(VpnStateTransitionTest, MapStageToConnectionState) {
  struct Case {
    const char* stage;
    S state;
  };
  const Case cases[] = {
      {"disconnected", S::disconnected}, {"no_connection", S::disconnected}, {"denied", S::disconnected},
      {"prepare", S::preparing},         {"wait_connection", S::waitingConnection},
      {"connecting", S::connecting},     {"reconnect", S::connecting},
      {"authenticating", S::authenticating}, {"connected", S::connected},
      {"disconnecting", S::disconnecting},   {"paused", S::paused},
      {"error", S::error},               {"CONNECTED", S::disconnected},
      {" connected", S::disconnected},   {"Resolving", S::disconnected},
      {"", S::disconnected},             {"unknown", S::disconnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("stage='") + c.stage + "'");
    EXPECT_EQ(mapVpnStateToConnectionState(c.stage), c.state);
  }
}

TEST(VpnStateTransitionTest, PersistedIndexAndTextForm) {
  struct Case {
    S state;
    int index;
    const char* text;
  };
  const Case cases[] = {
      {S::disconnected, 0, "VpnConnectionState.disconnected"},
      {S::preparing, 1, "VpnConnectionState.preparing"},
      {S::waitingConnection, 2, "VpnConnectionState.waitingConnection"},
      {S::connecting, 3, "VpnConnectionState.connecting"},
      {S::authenticating, 4, "VpnConnectionState.authenticating"},
      {S::connected, 5, "VpnConnectionState.connected"},
      {S::disconnecting, 6, "VpnConnectionState.disconnecting"},
      {S::paused, 7, "VpnConnectionState.paused"},
      {S::error, 8, "VpnConnectionState.error"},
      {S::unknown, 9, "VpnConnectionState.unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indexOf(c.state), c.index);
    EXPECT_EQ(toString(c.state), c.text);
    EXPECT_EQ(vpnConnectionStateFromIndex(c.index), c.state);
  }
  EXPECT_EQ(vpnConnectionStateFromIndex(-1), std::nullopt);
  EXPECT_EQ(vpnConnectionStateFromIndex(10), std::nullopt);
}

TEST(VpnStateTransitionTest, TransitionTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"connected", "prepare", false},     {"prepare", "prepare", true},
      {"disconnected", "connecting", true}, {"disconnected", "connected", false},
      {"connecting", "wait_connection", true}, {"authenticating", "connected", true},
      {"authenticating", "prepare", false}, {"wait_connection", "authenticating", true},
      {"connected", "reconnect", true},    {"connected", "paused", true},
      {"paused", "connected", true},       {"reconnect", "connected", true},
      {"reconnect", "wait_connection", false}, {"disconnecting", "connecting", false},
      {"error", "prepare", true},          {"error", "connected", false},
      {"no_connection", "connecting", true}, {"denied", "connecting", false},
      {"Resolving", "disconnected", false}, {"CONNECTED", "disconnecting", false},
      {"", "connecting", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(isValidVpnStateTransition(c.from, c.to), c.allowed);
  }
}

}  // namespace
}  // namespace nelvo

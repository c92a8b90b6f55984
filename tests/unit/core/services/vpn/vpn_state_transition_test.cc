// Stage to connection state, the persisted index order, and the stage-pair
// table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "core/services/vpn/vpn_state_transition.h"

namespace nelvo {
namespace {

using S = VpnConnectionState;
using V = VpnStage;

// Plain table tests without a fixture pin four conversions: stage to connection state, stage to
// and from its engine word, connection state to and from its stored index, and whether one stage
// may follow another. The functions take values and return values, so the rows are independent and
// their order does not matter. A changed row means changed behaviour for saved state or for the
// stage handling.
TEST(VpnStateTransitionTest, MapStageToConnectionState) {
  struct Case {
    V stage;
    S state;
  };
  // The mapping loses detail: noConnection, denied and unknown all become disconnected, and
  // reconnect becomes connecting. A stage therefore cannot be recovered from the connection state.
  const Case cases[] = {
      {V::disconnected, S::disconnected}, {V::noConnection, S::disconnected}, {V::denied, S::disconnected},
      {V::prepare, S::preparing},         {V::waitConnection, S::waitingConnection},
      {V::connecting, S::connecting},     {V::reconnect, S::connecting},
      {V::authenticating, S::authenticating}, {V::connected, S::connected},
      {V::disconnecting, S::disconnecting},   {V::paused, S::paused},
      {V::error, S::error},               {V::unknown, S::disconnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.stage));
    EXPECT_EQ(mapVpnStateToConnectionState(c.stage), c.state);
  }
}

// Only the engine's exact words name a stage; each stage's word names it back.
TEST(VpnStateTransitionTest, StageWords) {
  struct Case {
    const char* word;
    std::optional<V> stage;
  };
  // Matching is exact in case and spacing. The word "preparing" names a connection state and not a
  // stage, whose word is "prepare", so it is refused.
  const Case cases[] = {
      {"disconnected", V::disconnected}, {"connecting", V::connecting},
      {"connected", V::connected},       {"disconnecting", V::disconnecting},
      {"prepare", V::prepare},           {"authenticating", V::authenticating},
      {"wait_connection", V::waitConnection}, {"error", V::error},
      {"reconnect", V::reconnect},       {"no_connection", V::noConnection},
      {"denied", V::denied},             {"paused", V::paused},
      {"CONNECTED", std::nullopt},       {" connected", std::nullopt},
      {"Resolving", std::nullopt},       {"", std::nullopt},
      {"unknown", std::nullopt},         {"preparing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("word='") + c.word + "'");
    EXPECT_EQ(vpnStageFromWord(c.word), c.stage);
    // The way back is checked only for rows that name a stage, since the others have nothing to
    // convert.
    if (c.stage) { EXPECT_EQ(vpnStageWord(*c.stage), c.word); }
  }
  // This direction is one-way: unknown can be written as a word, but the table above shows that
  // the word is not read back as a stage.
  EXPECT_EQ(vpnStageWord(V::unknown), "unknown");
}

TEST(VpnStateTransitionTest, PersistedIndexAndTextForm) {
  struct Case {
    S state;
    int index;
    const char* text;
  };
  // The numbers are what gets saved, so inserting or reordering states would change the meaning of
  // stored data. A saved 5, for example, must still read back as connected.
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
  // One step outside either end of 0 to 9 yields no state, so a damaged stored number is not
  // turned into an invalid one.
  EXPECT_EQ(vpnConnectionStateFromIndex(-1), std::nullopt);
  EXPECT_EQ(vpnConnectionStateFromIndex(10), std::nullopt);
}

TEST(VpnStateTransitionTest, TransitionTable) {
  struct Case {
    V from;
    V to;
    bool allowed;
  };
  // Connected may follow authenticating, paused or reconnect, but not disconnected or error. Since
  // reconnect may not go directly to waitConnection, a full new handshake after a reconnect passes
  // through connecting first. Leaving unknown is refused in both rows, even towards disconnected.
  const Case cases[] = {
      {V::connected, V::prepare, false},     {V::prepare, V::prepare, true},
      {V::disconnected, V::connecting, true}, {V::disconnected, V::connected, false},
      {V::connecting, V::waitConnection, true}, {V::authenticating, V::connected, true},
      {V::authenticating, V::prepare, false}, {V::waitConnection, V::authenticating, true},
      {V::connected, V::reconnect, true},    {V::connected, V::paused, true},
      {V::paused, V::connected, true},       {V::reconnect, V::connected, true},
      {V::reconnect, V::waitConnection, false}, {V::disconnecting, V::connecting, false},
      {V::error, V::prepare, true},          {V::error, V::connected, false},
      {V::noConnection, V::connecting, true}, {V::denied, V::connecting, false},
      {V::unknown, V::disconnected, false},  {V::unknown, V::connecting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.from) + " -> " + vpnStageWord(c.to));
    EXPECT_EQ(isValidVpnStateTransition(c.from, c.to), c.allowed);
  }
}

}  // namespace
}  // namespace nelvo

// The sheet's height rule and its row flags, as pure functions of their inputs.
#include <gtest/gtest.h>

#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace nelvo {

namespace {

// One row of the height table, with the inputs in the argument order of sheetHeight. The window,
// keyboard and bound values share one unit, so they can be added and scaled against each other.
struct HeightCase {
  const char* what;
  double window;
  // A non-zero inset takes over from both the bound and the list length. The expected values fit
  // window - inset - 8 % of the window: 842 - 300 - 67.36 = 474.64. With an inset of 700 that
  // leaves 74.64, so the 42 % floor applies, 0.42 x 842 = 353.64.
  double keyboard;
  // A finite, positive bound is returned as it is when no keyboard is shown: three servers need
  // just 292, yet 740.96 comes back.
  std::optional<double> bound;
  // The count decides the height when there is neither a keyboard nor a usable bound, and the
  // result is then held between fractions of the window. At 842 those limits are 252.6 and 505.2,
  // so 292 for three rows passes through unchanged.
  std::size_t servers;
  double expected;
};

TEST(ServerSelectionSheetHeight, FollowsKeyboardBoundAndListLength) {
  const double inf = std::numeric_limits<double>::infinity();
  const HeightCase cases[] = {
      {"empty list raised to the 280 floor", 842, 0, std::nullopt, 0, 280},
      {"three servers", 842, 0, std::nullopt, 3, 292},
      {"ten servers reach the 60 % ceiling", 842, 0, std::nullopt, 10, 505.2},
      {"one server stays above the 30 % floor", 842, 0, std::nullopt, 1, 252.6},
      {"keyboard inset", 842, 300, std::nullopt, 10, 474.64},
      {"keyboard inset wins over a bound", 842, 300, 740.96, 10, 474.64},
      {"a large keyboard stops at 42 %", 842, 700, std::nullopt, 3, 353.64},
      {"the container's bound", 842, 0, 740.96, 3, 740.96},
      {"an infinite bound is no bound", 842, 0, inf, 3, 292},
      {"a zero bound is no bound", 842, 0, 0.0, 3, 292},
      {"low window band", 500, 0, std::nullopt, 1, 175},
      {"high window band", 1000, 0, std::nullopt, 20, 550},
      {"high window band, empty list", 1000, 0, std::nullopt, 0, 280},
      // 0.35 x 300 = 105 under a ceiling of 195: the bounds cross, the floor wins.
      {"bounds crossing give the floor", 300, 0, std::nullopt, 0, 280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tolerance absorbs binary rounding in products such as 0.6 x 842, which have no exact
    // double value.
    EXPECT_NEAR(ServerSelectionBottomSheet::sheetHeight(c.window, c.keyboard, c.bound, c.servers), c.expected, 1e-9);
  }
}

// Builds a row whose name repeats its id. The flag cases vary just the id and the active switch,
// so the country can stay fixed.
VpnServer server(const std::string& id, bool active = true) {
  VpnServer s;
  s.id = id;
  s.name = id;
  s.country = "Finland";
  s.isActive = active;
  return s;
}

using S = VpnConnectionState;

// One row of the flag table: the sheet-wide inputs, the row being judged, and the four flags it
// should get.
struct FlagCase {
  const char* what;
  ServerRowFlagInputs in;
  VpnServer row;
  ServerRowFlags expected;  // connectedHere, connectingHere, disabled, enabled
};

// Inputs for a connection state, with no current server and "a" selected unless told otherwise.
// Because of that default, server("a") is the selected row in the cases below and server("b") or
// server("c") is some other row.
ServerRowFlagInputs state(S s, std::optional<std::string> sid = std::nullopt,
                          std::optional<std::string> selected = std::string("a")) {
  ServerRowFlagInputs in;
  in.connectionState = s;
  in.currentServerId = std::move(sid);
  in.selectedServerId = std::move(selected);
  return in;
}

// Takes the inputs by value, lets the lambda edit that copy through its reference, and returns it.
// This keeps each table row a single expression, even when several fields differ from what state()
// sets.
template <typename F>
ServerRowFlagInputs with(ServerRowFlagInputs in, F change) {
  change(in);
  return in;
}

TEST(ServerSelectionSheetRowFlags, FollowTheConnectionTheSwitchAndTheRow) {
  const FlagCase cases[] = {
      {"idle, selected row", state(S::disconnected), server("a"), {false, false, false, true}},
      {"connected here", state(S::connected, "a"), server("a"), {true, false, false, true}},
      {"connected elsewhere", state(S::connected, "a"), server("b"), {false, false, false, true}},
      {"paused counts as a session", state(S::paused, "a"), server("a"), {true, false, false, true}},
      {"connecting to the selection",
       with(state(S::connecting), [](auto& i) { i.isConnecting = true; }), server("a"), {false, true, false, false}},
      {"connecting elsewhere: nothing can be picked",
       with(state(S::connecting), [](auto& i) { i.isConnecting = true; }), server("b"), {false, false, false, false}},
      {"pending switch target while preparing",
       with(state(S::preparing, "a"), [](auto& i) { i.pendingSwitchTargetServerId = "b"; }), server("b"),
       {false, true, false, true}},
      {"the old server is not the pending target",
       with(state(S::preparing, "a"), [](auto& i) { i.pendingSwitchTargetServerId = "b"; }), server("a"),
       {false, false, false, true}},
      {"switch mask target wins over the pending one",
       with(state(S::authenticating, "a"),
            [](auto& i) {
              // The pending target and the mask target name different rows, so a lit "c" can come
              // just from the mask.
              i.pendingSwitchTargetServerId = "b";
              i.switchingMaskActive = true;
              i.switchingTargetId = "c";
            }),
       server("c"), {false, true, false, true}},
      {"an inactive mask's target is ignored",
       with(state(S::waitingConnection, "a"),
            [](auto& i) {
              // The target id stays set while the mask is off: the id alone must not light the
              // row.
              i.switchingMaskActive = false;
              i.switchingTargetId = "c";
            }),
       server("c"), {false, false, false, true}},
      {"a settled session ignores the pending target and the mask",
       with(state(S::connected, "a"),
            [](auto& i) {
              // Both targets name "b", yet the connected state outranks them. Row "b" stays unlit
              // and can still be picked.
              i.pendingSwitchTargetServerId = "b";
              i.switchingMaskActive = true;
              i.switchingTargetId = "b";
            }),
       server("b"), {false, false, false, true}},
      {"an ending session has no connect intent",
       with(state(S::disconnecting, "a"),
            [](auto& i) {
              // The row is both the current server and the selection, and the intent is set, so it
              // would light up if the ending session did not suppress it. The running disconnect
              // also blocks picking.
              i.connectingIntent = true;
              i.isDisconnecting = true;
            }),
       server("a"), {false, false, false, false}},
      {"an idle session has no connect intent",
       with(state(S::disconnected), [](auto& i) { i.connectingIntent = true; }), server("a"),
       {false, false, false, true}},
      {"the connect intent marks the selection in an error state",
       with(state(S::error), [](auto& i) { i.connectingIntent = true; }), server("a"), {false, true, false, true}},
      {"inactive row", state(S::disconnected), server("b", false), {false, false, true, false}},
      {"locked list while idle",
       with(state(S::disconnected), [](auto& i) { i.serverListDisabled = true; }), server("b"),
       {false, false, true, false}},
      {"locked list while connected: shown, not pickable",
       with(state(S::connected, "a"), [](auto& i) { i.serverListDisabled = true; }), server("b"),
       {false, false, false, false}},
      {"locked list keeps the connecting target lit",
       with(state(S::connecting),
            [](auto& i) {
              // Locking the list while connecting clears enabled but leaves disabled false, as it
              // does while connected. Locking an idle list sets disabled.
              i.serverListDisabled = true;
              i.isConnecting = true;
            }),
       server("a"), {false, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerRowFlags f = ServerSelectionBottomSheet::_computeServerFlags(c.in, c.row);
    EXPECT_EQ(f.connectedHere, c.expected.connectedHere);
    EXPECT_EQ(f.connectingHere, c.expected.connectingHere);
    EXPECT_EQ(f.disabled, c.expected.disabled);
    // Compared separately because enabled is not the inverse of disabled: while connecting to "a",
    // row "b" has both flags false.
    EXPECT_EQ(f.enabled, c.expected.enabled);
  }
}

}  // namespace

}  // namespace nelvo

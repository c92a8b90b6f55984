/*
 * Checks the rules behind the connect control and its animated eye by calling static functions
 * with plain values, so no widget is built and no clock runs. Flags are first reduced to a phase,
 * which then selects colour, glow and accessible name. The blink curve and the look target are the
 * kind of values an EyeFrame carries, and geometry() turns such a frame into pixel positions.
 * Randomness is passed in as a callable, which lets the tests fix each draw.
 */
#include "ui/widgets/nelvo_eye_connect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "ui/widgets/nelvo_connect_button.h"

namespace nelvo {
namespace {

// Returns a source that hands out the given values in order. The queue sits behind a shared
// pointer, so copies of the callable draw from the same sequence instead of each restarting it.
// Running dry records a failure and yields 0.0, which lets the code under test finish without
// reading an empty deque. Values left over are not reported.
UnitRandomSource scripted(std::deque<double> values) {
  auto queue = std::make_shared<std::deque<double>>(std::move(values));
  return [queue] {
    if (queue->empty()) ADD_FAILURE() << "the random source was asked more often than scripted";
    double v = queue->empty() ? 0.0 : queue->front();
    if (!queue->empty()) queue->pop_front();
    return v;
  };
}

TEST(NelvoEyeConnect, ConnectControlPhaseRules) {
  // Rows with several flags set pin the precedence: connecting beats error, and error beats idle.
  // With no flag set the phase is connected.
  struct Case {
    bool idle, connecting, error;
    NelvoEyePhase expected;
  } cases[] = {
      {true, true, true, NelvoEyePhase::connecting},   {false, true, true, NelvoEyePhase::connecting},
      {true, false, true, NelvoEyePhase::error},       {false, false, true, NelvoEyePhase::error},
      {true, false, false, NelvoEyePhase::idle},       {false, false, false, NelvoEyePhase::connected},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NelvoConnectButton::_eyePhase(c.idle, c.connecting, c.error), c.expected)
        << c.idle << c.connecting << c.error;

  // Hover grows the control only when it is enabled and not connecting.
  EXPECT_EQ(NelvoConnectButton::hoverFactor(true, true, false), 1.04);
  EXPECT_EQ(NelvoConnectButton::hoverFactor(true, true, true), 1.0);
  EXPECT_EQ(NelvoConnectButton::hoverFactor(true, false, false), 1.0);
  EXPECT_EQ(NelvoConnectButton::hoverFactor(false, true, false), 1.0);
}

TEST(NelvoEyeConnect, VisualPhaseOfTheLayout) {
  // The rows show which signals cancel others. A transition turns a connected stage into
  // connecting; a disconnect intent overrides both the connect intent and the connect lock; a
  // disconnect lock overrides the connect lock.
  struct Case {
    VpnStage state;
    bool transition, disconnectIntent, uiIntent, connectLock, disconnectLock;
    VpnVisualPhase expected;
  } cases[] = {
      {VpnStage::connected, false, false, false, false, false, VpnVisualPhase::connected},
      {VpnStage::connected, true, false, false, false, false, VpnVisualPhase::connecting},
      {VpnStage::disconnected, false, false, true, false, false, VpnVisualPhase::connecting},
      {VpnStage::disconnected, false, false, false, true, false, VpnVisualPhase::connecting},
      {VpnStage::disconnected, false, false, false, true, true, VpnVisualPhase::idle},
      {VpnStage::disconnected, false, true, true, true, false, VpnVisualPhase::idle},
      {VpnStage::prepare, false, false, false, false, false, VpnVisualPhase::idle},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NelvoConnectButton::visualPhase(c.state, c.transition, c.disconnectIntent, c.uiIntent, c.connectLock,
                                              c.disconnectLock),
              c.expected)
        << c.state << c.transition << c.disconnectIntent << c.uiIntent << c.connectLock << c.disconnectLock;
}

TEST(NelvoEyeConnect, PhaseColoursGlowAndNames) {
  // Idle and connecting share one accent colour, so the glow (0.22 against 0.55) and the name are
  // what tell them apart.
  struct Case {
    NelvoEyePhase phase;
    std::uint32_t argb;
    double glow;
    std::string name;
  } cases[] = {{NelvoEyePhase::idle, 0xFFE19213u, 0.22, "CONNECT"},
               {NelvoEyePhase::connecting, 0xFFE19213u, 0.55, "CONNECTING"},
               {NelvoEyePhase::connected, 0xFF22C55Eu, 1.0, "CONNECTED"},
               {NelvoEyePhase::error, 0xFFE53935u, 0.4, "FAILED"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NelvoEyeConnect::accentFor(c.phase).argb, c.argb);
    EXPECT_EQ(NelvoEyeConnect::_glowStrength(c.phase), c.glow);
    EXPECT_EQ(NelvoEyeConnect::accessibleName(c.phase), c.name);
  }
}

TEST(NelvoEyeConnect, BlinkClosureClosesThenOpensAtTheStartOfTheCycle) {
  struct Case {
    // x is the position within one blink cycle, from 0 to 1. An expected value of -1 is a marker
    // for "partly shut", checked as a range instead of an exact number, so the easing curve
    // between the fixed points stays free.
    double x, expected;
  } cases[] = {{0.0, 0.0}, {0.045, -1}, {0.09, 1.0}, {0.135, -1}, {0.18, 0.0}, {0.181, 0.0}, {0.5, 0.0}, {1.0, 0.0}};
  for (const auto& c : cases) {
    const double v = NelvoEyeConnect::blinkClosure(c.x);
    if (c.expected >= 0)
      EXPECT_NEAR(v, c.expected, 1e-9) << c.x;
    else
      EXPECT_TRUE(v > 0.05 && v < 0.95) << c.x << " gives " << v;
  }
  // Closing grows and opening shrinks.
  EXPECT_LT(NelvoEyeConnect::blinkClosure(0.03), NelvoEyeConnect::blinkClosure(0.06));
  EXPECT_GT(NelvoEyeConnect::blinkClosure(0.12), NelvoEyeConnect::blinkClosure(0.15));
}

TEST(NelvoEyeConnect, IrisClampsAndOpening) {
  const double R = 100;
  struct Case {
    const char* what;
    // Blinking shrinks the half-height to (1 - 0.98 x blink) x 74. At 0.5 this is 37.74, which
    // leaves 37.74 - 20.3 = 17.44 of vertical travel. At 1 it is 1.48, less than 20.3, so the
    // limit must stop at zero and not turn negative.
    double blink;
    EyePoint look;
    double range;
    double dx, dy;  // iris offset from the centre
  } cases[] = {
      {"centred when not looking", 0, {1, 1}, 0, 0, 0},
      {"small look passes", 0, {0.5, -0.5}, 0.14, 7, -7},
      {"far right clamps to 0.92 (W - I)", 0, {10, 0}, 0.14, 0.92 * 16, 0},
      {"far left clamps too", 0, {-10, 0}, 0.14, -0.92 * 16, 0},
      {"far down clamps to G - 0.35 I", 0, {0, 10}, 0.14, 0, 74 - 0.35 * 58},
      {"half shut lowers the vertical limit", 0.5, {0, -10}, 0.14, 0, -((1 - 0.49) * 74 - 0.35 * 58)},
      {"shut: no vertical room at all", 1.0, {0, 10}, 0.14, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EyeFrame f;
    f.blink = c.blink;
    f.look = c.look;
    f.lookRange = c.range;
    auto g = NelvoEyeConnect::geometry(2 * R, 2 * R, f);
    EXPECT_NEAR(g.irisX - g.cx, c.dx, 1e-9);
    EXPECT_NEAR(g.irisY - g.cy, c.dy, 1e-9);
  }
  EyeFrame shut;
  shut.blink = 1;
  // A shut eye keeps 2 % of its height, so the opening never reaches zero here.
  EXPECT_NEAR(NelvoEyeConnect::geometry(200, 200, shut).opening, 0.02 * 74, 1e-9);
  // Not square: R follows the shorter side and the eye stays centred.
  auto wide = NelvoEyeConnect::geometry(300, 120, EyeFrame{});
  EXPECT_EQ(wide.radius, 60);
  EXPECT_EQ(wide.cx, 150);
  EXPECT_EQ(wide.cy, 60);
}

TEST(NelvoEyeConnect, RandomLookTargetDrawsAngleChoiceRadiusInOrder) {
  struct Case {
    const char* what;
    EyePoint current;
    // The 24 draws in the last two rows are eight tries of three; a ninth try would exhaust the
    // script and fail. In the final row each try lands on x = 1.0, too near 1.2, so the mirrored
    // -1.2 is used and limited to -1.0.
    std::deque<double> draws;
    EyePoint expected;
  } cases[] = {
      {"far jump on the first try", {0, 0}, {0.0, 0.5, 1.0}, {1.0, 0.0}},
      {"near pick when u < 0.12 is too close, second try far", {0, 0}, {0.0, 0.1, 1.0, 0.25, 0.9, 1.0},
       {std::cos(3.14159265358979323846 / 2), 0.68}},
      {"every try too close: mirror the current look", {0.3, 0.2}, std::deque<double>(24, 0.0), {-0.3, 0.08}},
      {"mirror keeps x within one", {1.2, 0.0},
       {0.0, 0.5, 1.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0,
        0.0, 0.5, 1.0},
       {-1.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = NelvoEyeConnect::_randomLookTarget(c.current, scripted(c.draws));
    EXPECT_NEAR(target.x, c.expected.x, 1e-9);
    EXPECT_NEAR(target.y, c.expected.y, 1e-9);
  }
}

}  // namespace
}  // namespace nelvo

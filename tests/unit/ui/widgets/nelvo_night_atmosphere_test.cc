#include "ui/widgets/nelvo_night_atmosphere.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

TEST(NelvoNightAtmosphere, SameTimeSameMeteors) {
  for (double t : {0.3, 0.9, 7.9, 121.1, 7.5 * 1000 + 1.1}) {
    auto a = NelvoNightAtmosphere::meteorsAt(t, 420, 842);
    auto b = NelvoNightAtmosphere::meteorsAt(t, 420, 842);
    EXPECT_EQ(a, b) << t;
    EXPECT_FALSE(a.empty()) << t;
  }
}

TEST(NelvoNightAtmosphere, ShowersOnlyInTheFirstSecondsOfEachCycle) {
  for (int n : {0, 1, 2, 17, 400}) {
    SCOPED_TRACE(n);
    const double cycle = 7.5 * n;
    auto early = NelvoNightAtmosphere::meteorsAt(cycle + 0.5, 420, 842);
    ASSERT_FALSE(early.empty());  // the first star is in flight
    EXPECT_GT(early.front().opacity, 0.0);
    EXPECT_TRUE(NelvoNightAtmosphere::meteorsAt(cycle + 2.0, 420, 842).empty());
    EXPECT_TRUE(NelvoNightAtmosphere::meteorsAt(cycle + 5.0, 420, 842).empty());
  }
  // At most three stars, and an empty area draws none.
  for (double t = 0; t < 300; t += 0.37) EXPECT_LE(NelvoNightAtmosphere::meteorsAt(t, 420, 842).size(), 3u);
  EXPECT_TRUE(NelvoNightAtmosphere::meteorsAt(0.5, 0, 842).empty());
}

TEST(NelvoNightAtmosphere, FirstStarGeometryAndFade) {
  // The first star leaves at once: at p it sits on its straight path inside
  // the upper part of the area, and its tail lies 0.18 of the path behind.
  auto at = [](double t) { return NelvoNightAtmosphere::meteorsAt(t, 1000, 1000).front(); };
  const auto a = at(0.31), b = at(0.62);
  EXPECT_GT(b.headY, a.headY);
  EXPECT_GT(b.headX, a.headX);
  EXPECT_GE(a.headX, 120 - 1e-6);
  EXPECT_LE(b.headX, (0.77 + 0.3) * 1000);
  EXPECT_NEAR(at(0.31 * 1.55 / 1.55).opacity, 1.0, 1e-9);
  // Fading in over the first 12 % of the flight and out over the last 28 %.
  EXPECT_NEAR(at(0.06 * 1.55).opacity, 0.5, 1e-9);
  EXPECT_NEAR(at(0.86 * 1.55).opacity, 0.5, 1e-9);
}

TEST(NelvoNightAtmosphere, LaterStarsStartBetweenPointOneTwoAndPointTwoTwoSecondsApart) {
  int cyclesWithTwo = 0;
  for (int n = 0; n < 200; ++n) {
    const double cycle = 7.5 * n;
    if (NelvoNightAtmosphere::meteorsAt(cycle + 1.0, 420, 842).size() < 2) continue;
    ++cyclesWithTwo;
    // Not yet out at 0.12 s, out by 0.23 s.
    EXPECT_EQ(NelvoNightAtmosphere::meteorsAt(cycle + 0.119, 420, 842).size(), 1u) << n;
    EXPECT_GE(NelvoNightAtmosphere::meteorsAt(cycle + 0.221, 420, 842).size(), 2u) << n;
  }
  EXPECT_GT(cyclesWithTwo, 0);
}

TEST(NelvoNightAtmosphereGate, RestsAfterThreeMinutesAndWakesOnActivity) {
  platform::ScopedVirtualClock clock;
  NelvoNightAtmosphereGate gate;
  int notified = 0;
  auto listener = gate.addListener([&] { ++notified; });
  EXPECT_TRUE(gate.active());
  clock->advance(std::chrono::seconds(179));
  gate.poke();  // re-arms: another full 180 s from here
  clock->advance(std::chrono::seconds(179));
  EXPECT_TRUE(gate.active());
  EXPECT_EQ(notified, 0);
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(gate.active());
  EXPECT_EQ(notified, 1);
  gate.poke();
  EXPECT_TRUE(gate.active());
  EXPECT_EQ(notified, 2);
  gate.dispose();
  clock->advance(std::chrono::seconds(400));
  EXPECT_TRUE(gate.active());
  EXPECT_FALSE(clock->hasPending());
}

}  // namespace
}  // namespace nelvo

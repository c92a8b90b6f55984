// The valley curve of the story look and the upper-casing of the "or" label.
#include "ui/screens/auth/auth_screen_layout.h"

#include <cairomm/surface.h>
#include <gtest/gtest.h>

namespace nelvo {
namespace {

using Clipper = NelvoStoryValleyClipper;
using Point = Clipper::Point;

TEST(NelvoStoryValleyClipperTest, ThePathRunsRoundTheTopAndDipsByTheDepthInTheMiddle) {
  const Clipper::Path p = Clipper(36).path(420, 500);
  const Clipper::Path expected{
      .topLeft = {0, 0},
      .topRight = {420, 0},
      .bottomRight = {420, 500},
      .firstControl1 = {0.78 * 420, 500},
      .firstControl2 = {0.62 * 420, 464},
      .middle = {210, 464},
      .secondControl1 = {0.38 * 420, 464},
      .secondControl2 = {0.22 * 420, 500},
      .bottomLeft = {0, 500},
  };
  EXPECT_EQ(p, expected);
}

TEST(NelvoStoryValleyClipperTest, TheDepthIsClampedToTwentyAndToAShareOfTheHeight) {
  struct Case {
    double depth, height, used;
  };
  const Case cases[] = {
      {36, 500, 36},   // inside the bounds
      {10, 500, 20},   // too shallow
      {200, 500, 140}, // deeper than 0.28 h
      {22, 500, 22},   // the referral header's depth
      {36, 100, 28},   // a short box caps the story depth
      {10, 50, 14},    // both bounds: the share wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", height " << c.height);
    EXPECT_DOUBLE_EQ(Clipper::clampedDepth(c.depth, c.height), c.used);
    EXPECT_DOUBLE_EQ(Clipper(c.depth).path(420, c.height).middle.y, c.height - c.used);
  }
}

// Fills the path on a transparent picture and reads which pixels it covers.
TEST(NelvoStoryValleyClipperTest, TheFilledShapeCoversTheBandAndLeavesTheValleyOpen) {
  const int w = 420, h = 500;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  Clipper(36).addTo(cr, w, h);
  cr->set_source_rgb(0, 0, 1);
  cr->fill();
  surface->flush();
  auto covered = [&](int x, int y) {
    const unsigned char* px = surface->get_data() + y * surface->get_stride() + x * 4;
    return px[3] > 127;  // alpha
  };
  EXPECT_TRUE(covered(5, 5));
  EXPECT_TRUE(covered(w - 5, 5));
  EXPECT_TRUE(covered(w / 2, h - 36 - 3)) << "just above the valley's top";
  EXPECT_FALSE(covered(w / 2, h - 36 + 3)) << "inside the valley";
  EXPECT_TRUE(covered(2, h - 2)) << "the band reaches the lower corners";
  EXPECT_TRUE(covered(w - 2, h - 2));
  // Symmetric about the middle.
  for (int y : {h - 30, h - 20, h - 10})
    for (int x : {60, 120, 170}) EXPECT_EQ(covered(x, y), covered(w - 1 - x, y)) << x << "," << y;
}

TEST(NelvoStoryValleyClipperTest, OnlyANewDepthAsksForANewClip) {
  EXPECT_FALSE(Clipper(36).shouldReclip(Clipper(36)));
  EXPECT_TRUE(Clipper(22).shouldReclip(Clipper(36)));
}

TEST(UpperCaseInTest, UpperCasesByTheRulesOfTheLanguage) {
  struct Case {
    const char* text;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"or", "en", "OR"},        {"oder", "de", "ODER"}, {"straße", "de", "STRASSE"},
      {"или", "ru", "ИЛИ"},      {"ou", "fr", "OU"},     {"أو", "ar", "أو"},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCaseIn(c.text, c.language), c.expected) << c.text;
}

}  // namespace
}  // namespace nelvo

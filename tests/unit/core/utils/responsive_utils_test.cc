#include <gtest/gtest.h>

#include "core/utils/responsive_utils.h"

using nelvo::ResponsiveUtils;

namespace {

TEST(ResponsiveUtilsTest, WidthClassesAndConnectButtonSize) {
  struct Case {
    double width;
    bool quarter, half, threeQuarter;
    int button;
  };
  const Case cases[] = {
      {200, true, false, false, 168},  {349.9, true, false, false, 168}, {350, false, true, false, 168},
      {420, false, true, false, 168},  {600, false, false, true, 168},   {601, false, false, true, 192},
      {800, false, false, true, 192},  {801, false, false, true, 220},   {1023, false, false, true, 220},
      {1024, false, false, false, 220}, {1200, false, false, false, 220}, {1201, false, false, false, 248},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResponsiveUtils::isQuarterScreenWidth(c.width), c.quarter) << c.width;
    EXPECT_EQ(ResponsiveUtils::isHalfScreenWidth(c.width), c.half) << c.width;
    EXPECT_EQ(ResponsiveUtils::isThreeQuarterScreenWidth(c.width), c.threeQuarter) << c.width;
    EXPECT_EQ(ResponsiveUtils::connectButtonSizeForWidth(c.width), c.button) << c.width;
  }
}

}  // namespace

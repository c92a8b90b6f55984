/*
 * Checks that ISO 8601 texts parse and are written in UTC with three fraction digits, or six when
 * microseconds need them.
 */
#include <gtest/gtest.h>

#include "core/models/wall_time.h"

namespace nelvo {

namespace {

TEST(WallTimeTest, ParsesAndWritesIso8601) {
  auto t = WallTimes::parseIso8601("2030-01-01T00:00:00.5Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(WallTimes::toIso8601Utc(*t), "2030-01-01T00:00:00.500Z");
  EXPECT_EQ(WallTimes::toIso8601Utc(*t + std::chrono::microseconds(1)), "2030-01-01T00:00:00.500001Z");
  EXPECT_FALSE(WallTimes::parseIso8601("NULL"));
  EXPECT_TRUE(WallTimes::parseIso8601("2030-06-01"));
}

}  // namespace

}  // namespace nelvo

#include <gtest/gtest.h>

#include "core/models/takeover_profile.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(TakeoverProfileTest, ParsesIdsAndFlags) {
  auto p = TakeoverProfile::tryParse(json::parse(R"({"id":"12"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 12);
  EXPECT_FALSE(p->isConnected);
  EXPECT_FALSE(TakeoverProfile::tryParse(json::parse(R"({"id":"x"})")));
  EXPECT_FALSE(TakeoverProfile::tryParse(json::parse(R"({"id":1,"is_connected":"yes"})")));
}

}  // namespace

}  // namespace nelvo

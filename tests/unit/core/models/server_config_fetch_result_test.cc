#include <gtest/gtest.h>

#include "core/models/server_config_fetch_result.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(ServerConfigFetchResultTest, DerivedFlags) {
  EXPECT_TRUE(ServerConfigFetchResult::failure(403, "m", "PARTNER_BLOCKED").isPartnerAccessDenied());
  EXPECT_FALSE(ServerConfigFetchResult::failure(403, "m").isPartnerAccessDenied());
  EXPECT_TRUE(ServerConfigFetchResult::failure(200, "m", "partner_access_denied").isPartnerAccessDenied());
  EXPECT_TRUE(ServerConfigFetchResult::notModified("e").isSuccess());
  EXPECT_FALSE(ServerConfigFetchResult::ok("").isSuccess());
  EXPECT_FALSE(ServerConfigFetchResult::ok("c", "user_pass", std::nullopt, "pw", "  ").hasPartnerUserPass());
}

}  // namespace

}  // namespace nelvo

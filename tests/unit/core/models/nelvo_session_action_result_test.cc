/*
 * Checks how a session action's answer becomes a result: lenient numbers and times in the lease,
 * strict flags in the envelope, and the questions a caller asks after a failure.
 */
#include <gtest/gtest.h>

#include "core/models/nelvo_session_action_result.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(NelvoSessionActionResultTest, ReadsTheLeaseAndTheEnvelope) {
  auto r = NelvoSessionActionResult::fromEnvelope(
      json::parse(R"({"success":true,"error_code":"top","data":{"error_code":"inner","must_disconnect":"true",
        "session":{"id":"17","lease_token":"lt","expires_at":"2030-01-01T12:00:00+02:00"},"server":{"id":1}}})"),
      200);
  ASSERT_TRUE(r.session);
  EXPECT_EQ(r.session->id, 17);
  EXPECT_EQ(r.session->leaseToken, "lt");
  ASSERT_TRUE(r.session->expiresAt);
  EXPECT_EQ(WallTimes::toIso8601Utc(*r.session->expiresAt), "2030-01-01T10:00:00.000Z");
  // An error code at the top level wins over the one inside data.
  EXPECT_EQ(r.errorCode, "top");
  // The text "true" does not count as the flag; ids, by contrast, may come as text.
  EXPECT_FALSE(r.mustDisconnect);
  EXPECT_TRUE(r.server);

  // The fraction of the id is cut off, and an unreadable time leaves the lease without an expiry
  // instead of failing.
  auto bare = NelvoSessionLease::fromJson(json::parse(R"({"id":3.9,"expires_at":"soon"})"));
  EXPECT_EQ(bare.id, 3);
  EXPECT_EQ(bare.leaseToken, "");
  EXPECT_FALSE(bare.expiresAt);
}

TEST(NelvoSessionActionResultTest, RetryAfterAndSessionLimit) {
  struct Case {
    json retry;
    std::optional<std::int64_t> expected;
  };
  // Waiting time is truncated, so 30.7 gives 30, and digits in text are accepted; other text and
  // null give no value.
  for (const auto& c : {Case{30.7, 30}, Case{"45", 45}, Case{"soon", std::nullopt}, Case{nullptr, std::nullopt}}) {
    auto r = NelvoSessionActionResult::failure("x", 429, std::nullopt, json{{"retry_after_seconds", c.retry}});
    EXPECT_EQ(r.retryAfterSeconds(), c.expected) << c.retry.dump();
  }
  EXPECT_TRUE(NelvoSessionActionResult::failure("SESSION_LIMIT_REACHED", 409).isSessionLimitReached());
  EXPECT_FALSE(NelvoSessionActionResult::failure(std::nullopt, 409).isSessionLimitReached());
}

}  // namespace

}  // namespace nelvo

/*
 * Checks how server replies about sessions, failed sign-ins, profiles and configs become typed
 * values, and how ids and times are read and written. Inputs are inline JSON or factory calls, and
 * each test compares the parsed fields or the flags derived from them. The models do not share one
 * rule for loose input: some numbers may arrive as text while flags must be real booleans, so each
 * test fixes the rule for its own type.
 */
#include <gtest/gtest.h>

#include "core/models/nelvo_session_action_result.h"
#include "core/models/server_config_fetch_result.h"
#include "core/models/takeover_profile.h"
#include "core/models/vpn_auth_failure.h"
#include "core/models/vpn_profile_context.h"
#include "core/models/vpn_server_id.h"
#include "core/models/wall_time.h"

using namespace nelvo;
using json = nlohmann::json;

namespace {

TEST(NelvoSessionActionResultTest, ReadsTheLeaseAndTheEnvelope) {
  auto r = NelvoSessionActionResult::fromEnvelope(
      json::parse(R"({"success":true,"error_code":"top","data":{"error_code":"inner","must_disconnect":"true",
        "session":{"id":"17","lease_token":"lt","expires_at":"2030-01-01T12:00:00+02:00"},"server":{"id":1}}})"),
      200);
  ASSERT_TRUE(r.session);
  // The id is accepted as text, yet must_disconnect given as the text "true" is not taken as true
  // below.
  EXPECT_EQ(r.session->id, 17);
  EXPECT_EQ(r.session->leaseToken, "lt");
  ASSERT_TRUE(r.session->expiresAt);
  // The offset is applied on reading: 12:00 at +02:00 is 10:00 UTC.
  EXPECT_EQ(WallTimes::toIso8601Utc(*r.session->expiresAt), "2030-01-01T10:00:00.000Z");
  // Both levels carry an error_code, and the root one wins over the one in "data".
  EXPECT_EQ(r.errorCode, "top");
  EXPECT_FALSE(r.mustDisconnect);
  EXPECT_TRUE(r.server);

  auto bare = NelvoSessionLease::fromJson(json::parse(R"({"id":3.9,"expires_at":"soon"})"));
  // A fractional id is cut, not rounded, and an unreadable time leaves the expiry empty without
  // failing the lease.
  EXPECT_EQ(bare.id, 3);
  EXPECT_EQ(bare.leaseToken, "");
  EXPECT_FALSE(bare.expiresAt);
}

TEST(NelvoSessionActionResultTest, RetryAfterAndSessionLimit) {
  struct Case {
    json retry;
    std::optional<std::int64_t> expected;
  };
  // Fractions are cut to whole seconds and digits in text are accepted. Other text and null give
  // no delay, which callers must tell apart from a delay of zero.
  for (const auto& c : {Case{30.7, 30}, Case{"45", 45}, Case{"soon", std::nullopt}, Case{nullptr, std::nullopt}}) {
    auto r = NelvoSessionActionResult::failure("x", 429, std::nullopt, json{{"retry_after_seconds", c.retry}});
    EXPECT_EQ(r.retryAfterSeconds(), c.expected) << c.retry.dump();
  }
  EXPECT_TRUE(NelvoSessionActionResult::failure("SESSION_LIMIT_REACHED", 409).isSessionLimitReached());
  // Status 409 alone does not prove the session limit; the error code has to say so.
  EXPECT_FALSE(NelvoSessionActionResult::failure(std::nullopt, 409).isSessionLimitReached());
}

TEST(VpnAuthFailureTest, ParsesReasonActionAndMessage) {
  auto f = VpnAuthFailure::tryParse(json::parse(
      R"({"message":" Busy elsewhere ","data":{"failure_reason":"profile-already-connected",
          "available_profiles":[{"id":"12","name":"B"},{"id":"x"}],"profile_id":5}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, VpnAuthFailureReason::profileAlreadyConnected);
  EXPECT_EQ(f->action, VpnAuthFailureAction::switchProfile);
  EXPECT_EQ(f->message, "Busy elsewhere");
  ASSERT_TRUE(f->takeoverContext);
  // The entry whose id is "x" is dropped by itself, so two listed profiles become one and the
  // failure still parses.
  ASSERT_EQ(f->takeoverContext->availableProfiles.size(), 1u);
  EXPECT_EQ(f->takeoverContext->availableProfiles[0].id, 12);

  auto suspended = VpnAuthFailure::tryParse(json::parse(R"({"data":{"entitlement_denial_code":"ACCOUNT_SUSPENDED"}})"));
  ASSERT_TRUE(suspended);
  // The reply carries no message, so the text comes from the denial code.
  EXPECT_EQ(suspended->message, "Account suspended");
  EXPECT_TRUE(suspended->shouldNotRetry());

  // A message without a reason is not recognised as an auth failure. resolveAuthFailure still
  // returns one for the same reply, with reason unknown and a fixed text, because the blank second
  // argument is no usable message.
  EXPECT_FALSE(VpnAuthFailure::tryParse(json::parse(R"({"message":"m"})")));
  auto resolved = VpnAuthFailure::resolveAuthFailure(json::parse(R"({"message":"m"})"), std::string("  "));
  EXPECT_EQ(resolved.reason, VpnAuthFailureReason::unknown);
  EXPECT_EQ(resolved.message, "Authentication failed");
}

TEST(VpnProfileContextTest, KeepsTheOwnerTokenOnlyForAPrimaryNonSharedProfile) {
  auto owner = VpnProfileContext::tryParse(
      json::parse(R"({"is_primary":true,"owner_session_token":"o","owner_session_expires_in":"60","profile_id":"4"})"));
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->hasOwnerBillingSession());
  EXPECT_EQ(owner->ownerSessionExpiresIn, 60);
  EXPECT_EQ(owner->profileId, 4);

  auto shared = VpnProfileContext::tryParse(
      json::parse(R"({"is_primary":true,"identity_kind":" Shared_Profile ","owner_session_token":"o"})"));
  ASSERT_TRUE(shared);
  // The reply claims is_primary and sends a token, but the shared identity overrides both and the
  // token is dropped. Keeping it would give a shared profile the owner's billing session.
  EXPECT_FALSE(shared->ownerSessionToken);
  EXPECT_FALSE(shared->hasOwnerBillingSession());

  // None of these yields a context: a config_token alone, a flag given as text, or a root that is
  // not an object.
  EXPECT_FALSE(VpnProfileContext::tryParse(json::parse(R"({"config_token":"x"})")));
  EXPECT_FALSE(VpnProfileContext::tryParse(json::parse(R"({"is_primary":"yes"})")));
  EXPECT_FALSE(VpnProfileContext::tryParse(json::array()));
}

TEST(TakeoverProfileTest, ParsesIdsAndFlags) {
  auto p = TakeoverProfile::tryParse(json::parse(R"({"id":"12"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 12);
  EXPECT_FALSE(p->isConnected);
  EXPECT_FALSE(TakeoverProfile::tryParse(json::parse(R"({"id":"x"})")));
  // An absent is_connected means false, but one of the wrong type rejects the profile.
  EXPECT_FALSE(TakeoverProfile::tryParse(json::parse(R"({"id":1,"is_connected":"yes"})")));
}

TEST(ServerConfigFetchResultTest, DerivedFlags) {
  EXPECT_TRUE(ServerConfigFetchResult::failure(403, "m", "PARTNER_BLOCKED").isPartnerAccessDenied());
  // A bare 403 is not read as a partner denial; the code is needed, and partner_access_denied is
  // enough even with status 200.
  EXPECT_FALSE(ServerConfigFetchResult::failure(403, "m").isPartnerAccessDenied());
  EXPECT_TRUE(ServerConfigFetchResult::failure(200, "m", "partner_access_denied").isPartnerAccessDenied());
  EXPECT_TRUE(ServerConfigFetchResult::notModified("e").isSuccess());
  // Success depends on having something to use: an empty config fails, while "not modified" counts
  // as success.
  EXPECT_FALSE(ServerConfigFetchResult::ok("").isSuccess());
  EXPECT_FALSE(ServerConfigFetchResult::ok("c", "user_pass", std::nullopt, "pw", "  ").hasPartnerUserPass());
}

TEST(VpnServerIdTest, ConfigPathCarriesTheIdAsOneEncodedSegment) {
  EXPECT_EQ(VpnServerId::configApiPath(" 42 "), "/vpn/servers/42/config");
  // Slashes, the question mark and the hash are escaped, so an id cannot add path segments or
  // start a query. The dots may stay, since without real slashes they form no segment of their
  // own.
  EXPECT_EQ(VpnServerId::configApiPath("a/../b?x#y"), "/vpn/servers/a%2F..%2Fb%3Fx%23y/config");
  // A blank id would otherwise leave an empty segment in the path.
  EXPECT_THROW(VpnServerId::configApiPath("  "), std::invalid_argument);
  EXPECT_EQ(VpnServerId::parse(json(7.9)), "7.9");  // not "7": that is another server's id
  EXPECT_EQ(VpnServerId::parse(json(nullptr)), "");
}

TEST(WallTimeTest, ParsesAndWritesIso8601) {
  auto t = WallTimes::parseIso8601("2030-01-01T00:00:00.5Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(WallTimes::toIso8601Utc(*t), "2030-01-01T00:00:00.500Z");
  // Three fraction digits are written when they suffice; one extra microsecond switches the output
  // to six, so nothing is lost.
  EXPECT_EQ(WallTimes::toIso8601Utc(*t + std::chrono::microseconds(1)), "2030-01-01T00:00:00.500001Z");
  EXPECT_FALSE(WallTimes::parseIso8601("NULL"));
  EXPECT_TRUE(WallTimes::parseIso8601("2030-06-01"));
}

}  // namespace

/*
 * Checks how a sign-in record is built from JSON: which loose values are accepted, which throw,
 * and how the token end is worked out from the fixture's virtual clock.
 */
#include <gtest/gtest.h>

#include "core/services/auth/auth_data.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/unit/core/services/auth/auth_records_fixture.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::test::AuthRecordsTest;
using nelvo::test::kNowMs;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST_F(AuthRecordsTest, AuthDataReadsFallbacksAndRejectsWrongKinds) {
  // account_id arrives as text and profile_id as a number; both must end up as integers.
  auto d = AuthData::fromJson(json::parse(R"({"user":{"id":"u1","username":"","email":"e@x.test"},
      "authenticated_at":"top","expires_at":"2030-01-01T00:00:00Z","account_id":"8","profile_id":3,
      "config_token":"t","config_token_expires_in":3600})"),
                              "pw");
  EXPECT_EQ(d.authenticatedAt, "top");
  EXPECT_EQ(d.expiresAt, "2030-01-01T00:00:00Z");
  EXPECT_EQ(d.accountId, 8);
  EXPECT_EQ(d.profileId, 3);
  ASSERT_TRUE(d.configTokenExpiresAt);
  // The lifetime is in seconds from now, so 3600 adds 3'600'000 ms to kNowMs.
  EXPECT_EQ(WallTimes::toEpochMs(*d.configTokenExpiresAt), kNowMs + 3'600'000);
  EXPECT_EQ(d.password, "pw");
  // The password is held in memory but must not reach the serialized record.
  EXPECT_EQ(d.toJson().dump().find("pw"), std::string::npos);

  // An unreadable explicit end leaves the token without one; the 60 s lifetime does not replace
  // it.
  auto bad = AuthData::fromJson(json::parse(R"({"config_token_expires_at":"nope","config_token_expires_in":60})"), "");
  EXPECT_FALSE(bad.configTokenExpiresAt);

  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"user":{"id":5}})"), ""), AuthDataFormatError);
  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"user":{"is_active":"true"}})"), ""), AuthDataFormatError);
  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"config_token":5})"), ""), AuthDataFormatError);
}

}  // namespace

}  // namespace nelvo

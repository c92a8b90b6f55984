/*
 * Checks when a tunnel session record still counts as valid, by parsing small JSON records into
 * AuthData and asking TunnelSessionValidation about each.
 */
#include <gtest/gtest.h>

#include "core/services/auth/auth_data.h"
#include "core/services/auth/tunnel_session_validation.h"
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

// The token's end is looked at first: once passed, an active user does not help. The text "NULL"
// counts as no end, so the user's end decides; with no end at all, is_active does. The rows at
// 07:59:59Z and 08:00:01Z need the fixture's clock to stand between them.
TEST_F(AuthRecordsTest, ValidityFollowsTokenEndThenOwnEnd) {
  struct Case {
    const char* name;
    const char* record;
    bool valid;
  };
  const Case cases[] = {
      {"token without end", R"({"config_token":"t"})", true},
      {"token end passed", R"({"config_token":"t","config_token_expires_at":"2026-12-14T07:59:59Z","user":{"is_active":true}})", false},
      {"token end ahead", R"({"config_token":"t","config_token_expires_at":"2026-12-14T08:00:01Z"})", true},
      {"NULL end, user end ahead", R"({"expires_at":"NULL","user":{"expires_at":"2030-01-01T00:00:00Z"}})", true},
      {"own end passed", R"({"expires_at":"2020-01-01T00:00:00Z","user":{"is_active":true}})", false},
      {"no end, inactive", R"({})", false},
      {"no end, active", R"({"user":{"is_active":true}})", true},
      {"unparseable end", R"({"expires_at":"soon","user":{"is_active":true}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TunnelSessionValidation::isValid(AuthData::fromJson(json::parse(c.record), "")), c.valid) << c.name;
  }
  // The built-in guest record has to pass as well.
  EXPECT_TRUE(TunnelSessionValidation::isValid(AuthData::nelvoGuest()));
}

}  // namespace

}  // namespace nelvo

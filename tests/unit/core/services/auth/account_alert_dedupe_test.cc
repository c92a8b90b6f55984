/*
 * Follows one access-loss window on the virtual clock, from its start to its end and then across a
 * second instance that shares the same preferences.
 */
#include <gtest/gtest.h>

#include "core/services/auth/account_alert_dedupe.h"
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

TEST_F(AuthRecordsTest, AccessLossWindowLastsNinetySeconds) {
  AccountAlertDedupe alerts(Preferences::instance());
  alerts.beginAccessLossCascade();
  // The end is inclusive: exactly 90 s still counts, 1 ms more does not.
  clock.advance(90s);
  EXPECT_TRUE(alerts.isAccessLossCascadeActive());
  EXPECT_FALSE(alerts.shouldShowTunnelSessionExpired("other"));
  EXPECT_TRUE(alerts.shouldShowTunnelSessionExpired("timer"));
  clock.advance(1ms);
  EXPECT_FALSE(alerts.isAccessLossCascadeActive());
  EXPECT_FALSE(Preferences::instance().containsKey("account_alert_access_loss_cascade_ms"));
  EXPECT_TRUE(alerts.shouldShowTunnelSessionExpired("other"));
  // These sources stay silent even though the window is over, unlike "other".
  for (const char* silent : {"getSessionData", "proactive_renewal", "x_vpn_still_active", "fcm_push"}) {
    EXPECT_FALSE(alerts.shouldShowTunnelSessionExpired(silent)) << silent;
  }

  // A window persisted by an earlier run is picked up while it lasts.
  Preferences::instance().setInt("account_alert_access_loss_cascade_ms", kNowMs + 90'001 - 30'000);
  // The clock stands at kNowMs + 90'001, so the stored start is 30 s old and 60 s remain.
  AccountAlertDedupe restarted(Preferences::instance());
  EXPECT_TRUE(runTask(restarted.isPersistedCascadeActive()));
}

}  // namespace

}  // namespace nelvo

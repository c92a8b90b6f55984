// The inbox's stored notices: the e-mail news marks (quiet time, once-flag),
// the list's fixed order and texts, and its count.
#include "core/services/notifications/app_notification_coordinator.h"

#include <gtest/gtest.h>

#include "core/services/notifications/app_notifications_service.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using NoticeCoordinator = AppNotificationCoordinator;
using platform::Millis;

// Joins the app environment, its coordinator and a virtual clock, so that quiet times pass without
// waiting. Members are built in the order they stand here: notices is bound to an object reached
// through env and must stay after it.
class AppNotificationCoordinatorTest : public ::testing::Test {
 protected:
  platform::Preferences& prefs() { return platform::Preferences::instance(); }
  // Reads the stored flags anew on each call and builds the English texts, so a test sees at once
  // what a changed flag or body does to the list.
  std::vector<AppNotificationItem> pending() {
    return platform::runTask(AppNotificationsService::loadPending(notices, AppLocalizations::forLocale("en")));
  }
  test::AppTestEnv env;
  NoticeCoordinator& notices = env.services().noticeFlags();
  platform::ScopedVirtualClock clock;
};

// The quiet time runs from the last news let through, not from the last question. The refused call
// at 10 s must not restart it: otherwise the call at 20 s would come only 10 s later and be
// refused too.
TEST_F(AppNotificationCoordinatorTest, EmailVerifiedNewsIsQuietForFifteenSecondsAfterTheLastOneLetThrough) {
  EXPECT_TRUE(notices.shouldNotifyEmailVerified());
  clock->jumpWall(Millis(10000));
  EXPECT_FALSE(notices.shouldNotifyEmailVerified()) << "10 s after the last";
  clock->jumpWall(Millis(10000));
  EXPECT_TRUE(notices.shouldNotifyEmailVerified()) << "20 s after the last";
  EXPECT_EQ(prefs().getInt(test::accountDataKey(NoticeCoordinator::kEmailVerifiedLastNotifyKey)), clock->wallNowMs());
  // One millisecond short of fifteen seconds after the call that passed at 20 s, which pins the
  // length of the window from below.
  clock->jumpWall(Millis(14999));
  EXPECT_FALSE(notices.shouldNotifyEmailVerified());
}

TEST_F(AppNotificationCoordinatorTest, VerificationRequiredNewsPassesOnceUntilTheFlagIsCleared) {
  EXPECT_TRUE(notices.shouldNotifyEmailVerificationRequired());
  // Asking is itself what sets the flag, so the second call is refused with nothing persisted in
  // between.
  EXPECT_FALSE(notices.shouldNotifyEmailVerificationRequired());
  notices.clearEmailVerificationRequiredDedup();
  EXPECT_FALSE(prefs().containsKey(test::accountDataKey(NoticeCoordinator::kEmailVerificationRequiredKey)));
  EXPECT_TRUE(notices.shouldNotifyEmailVerificationRequired());
  EXPECT_FALSE(notices.shouldNotifyEmailVerificationRequired());
}

TEST_F(AppNotificationCoordinatorTest, TheListKeepsItsOrderAndTheCountFollowsTheFlags) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(platform::runTask(AppNotificationsService::pendingCount(notices, en)), 0);

  // Set in the reverse order: the list's order is its own.
  notices.persistEmailVerified();
  notices.persistLeakDetected();
  // Written straight to the preferences, so that the failure is pending with no body text beside
  // it; the generic body checked below depends on that.
  prefs().setBool(test::accountDataKey(NoticeCoordinator::kVpnConnectFailedPendingKey), true);
  const auto items = pending();
  // Fatal, since the items are indexed below.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, AppNotificationKind::vpnConnectionFailed);
  EXPECT_EQ(items[0].title, en.notificationVpnConnectionFailedTitle());
  // No stored failure text: the generic body.
  EXPECT_EQ(items[0].body, en.notificationVpnConnectionFailedGeneric());
  EXPECT_EQ(items[1].kind, AppNotificationKind::leakDetected);
  EXPECT_EQ(items[1].body, en.leakTestLeaksDetectedMessage());
  EXPECT_EQ(items[2].kind, AppNotificationKind::emailVerified);
  EXPECT_EQ(items[2].body, en.emailVerified());
  EXPECT_EQ(platform::runTask(AppNotificationsService::pendingCount(notices, en)), 3);

  // A stored failure text is told in the user's words.
  prefs().setString(test::accountDataKey(NoticeCoordinator::kVpnConnectFailedBodyKey), "Network error while connecting");
  EXPECT_EQ(pending()[0].body, en.errConnectionFailed());
  // The German list reads German.
  const auto de = platform::runTask(AppNotificationsService::loadPending(notices, AppLocalizations::forLocale("de")));
  EXPECT_EQ(de[1].title, AppLocalizations::forLocale("de").notificationLeakDetectedTitle());

  // Has to take the body text away with the flag. A body left behind would be shown with a later
  // failure that stores none of its own.
  notices.clearVpnConnectFailed();
  EXPECT_FALSE(prefs().containsKey(test::accountDataKey(NoticeCoordinator::kVpnConnectFailedBodyKey)));
  notices.clearLeakDetected();
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].kind, AppNotificationKind::emailVerified);
  notices.clearEmailVerified();
  EXPECT_EQ(platform::runTask(AppNotificationsService::pendingCount(notices, en)), 0);
}

// "yes", 1 and "true" would all turn into true if they were converted. The readers accept only a
// stored boolean and report anything else as not pending, without throwing, so a badly typed entry
// cannot break the whole list.
TEST_F(AppNotificationCoordinatorTest, FlagsOfAnotherTypeReadAsNothingPending) {
  prefs().setString(test::accountDataKey(NoticeCoordinator::kLeakDetectedPendingKey), "yes");
  prefs().setInt(test::accountDataKey(NoticeCoordinator::kEmailVerifiedPendingKey), 1);
  prefs().setString(test::accountDataKey(NoticeCoordinator::kVpnConnectFailedPendingKey), "true");
  EXPECT_FALSE(notices.readLeakDetectedPending());
  EXPECT_FALSE(notices.readEmailVerifiedPending());
  EXPECT_FALSE(notices.readVpnConnectFailed().pending);
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace nelvo

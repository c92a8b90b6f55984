// The notices inbox in the real window over the real preference store: the
// empty state, the fixed order, "Got it" (removes the notice, reloads and
// announces once), a leak reported on the bus, a return to the foreground,
// the busy card and the pictures of every state.
#include "app_services.h"
#include "ui/screens/notifications_screen.h"

#include <gtest/gtest.h>

#include "tests/fakes/app_test_env.h"

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "core/services/notifications/app_notifications_service.h"
#include "l10n/app_localizations.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/ui/app_lifecycle.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/app_notification_listener.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {
namespace {

using InboxScreen = NotificationsScreen;
using NoticeFlags = AppNotificationCoordinator;

// Walks the tree depth first and adds a widget before its children, so matches come out in child
// order. The search goes on below a match, and a null widget adds nothing.
void inboxCollectNamed(Gtk::Widget* w, const std::string& name, std::vector<Gtk::Widget*>& out) {
  if (!w) return;
  if (w->get_name() == name) out.push_back(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : c->get_children()) inboxCollectNamed(child, name, out);
}

// A task that does not end while the test looks at what waits for it.
platform::Task<void> inboxWaitsLong() { co_await platform::delay(platform::Millis(3'600'000)); }
// The wait is one hour, far beyond the test, so the screen stays in its loading state. The empty
// list merely completes the signature that loadPending expects.
platform::Task<std::vector<AppNotificationItem>> inboxLoadsLong(const AppLocalizations&) {
  co_await platform::delay(platform::Millis(3'600'000));
  co_return std::vector<AppNotificationItem>{};
}

// The connection failure is written straight to the preferences under its account key, while the
// other two go through the flags object. No event is published here, so a screen that is already
// open is not told by this helper.
void setAllThreeNotices() {
  auto& prefs = platform::Preferences::instance();
  prefs.setBool(test::accountDataKey(NoticeFlags::kVpnConnectFailedPendingKey), true);
  AppServices::current().noticeFlags().persistLeakDetected();
  AppServices::current().noticeFlags().persistEmailVerified();
}

// Opens the inbox as a pushed page and counts the change events on the bus. The subscription's
// callback writes to this fixture, and being declared last it is destroyed before the counter.
class NotificationsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    changes = AppServices::current().eventBus().subscribeToType<AppNotificationsChangedEvent>(
        [this](const AppNotificationsChangedEvent&) { ++announced; });
  }
  // The pointer is cleared first, so the wait below cannot be satisfied by a screen from an
  // earlier call. It returns once the new screen is mapped and its first load is over. A failed
  // assertion here leaves this helper but not the calling test.
  void open() {
    screen = nullptr;
    platform::PageRoute route;
    route.settings.name = InboxScreen::kRouteName;
    route.builder = [this](const platform::RouteSettings&) -> Gtk::Widget* {
      // The widget is managed, so its container owns it and the fixture's pointer is just
      // borrowed.
      screen = Gtk::manage(new InboxScreen(*navigator, NotificationsScreenServices::fromProcess()));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && !screen->loading(); }));
    uitest::settle();
  }
  std::vector<Gtk::Widget*> cards() {
    std::vector<Gtk::Widget*> out;
    inboxCollectNamed(screen, InboxScreen::kCardName, out);
    return out;
  }
  // A card without a title label is left out, so the result can be shorter than the list of cards.
  std::vector<std::string> cardTitles() {
    std::vector<std::string> titles;
    for (auto* card : cards())
      if (auto* title = uitest::findNamed<Gtk::Label>(card, InboxScreen::kCardTitleName)) titles.push_back(title->get_text());
    return titles;
  }
  const AppLocalizations& en() { return AppLocalizations::forLocale("en"); }

  InboxScreen* screen = nullptr;
  int announced = 0;
  platform::Subscription changes;
};

TEST_F(NotificationsScreenTest, WithoutNoticesItIsAllCaughtUpAndTheCountIsZero) {
  open();
  auto* empty = uitest::findNamed(screen, InboxScreen::kEmptyName);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(uitest::visibleLabelsUnder(empty), en().allCaughtUp() + "|" + en().noPendingNotices());
  EXPECT_TRUE(cards().empty());
  // The count is asked of the service as well, so an empty page cannot hide a notice that is still
  // pending.
  EXPECT_EQ(platform::runTask(AppNotificationsService::pendingCount(AppServices::current().noticeFlags(), en())), 0);
  auto* title = uitest::findNamed<Gtk::Label>(screen, PremiumSettingsScaffold::kTitleName);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), en().notifications());
}

TEST_F(NotificationsScreenTest, GotItOnTheLeakRemovesItReloadsAndAnnouncesOnce) {
  setAllThreeNotices();
  open();
  EXPECT_EQ(cardTitles(), (std::vector<std::string>{en().notificationVpnConnectionFailedTitle(),
                                                    en().notificationLeakDetectedTitle(),
                                                    en().notificationEmailVerifiedTitle()}));
  for (auto* card : cards()) {
    auto* action = uitest::findNamed(card, InboxScreen::kActionName);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(uitest::visibleLabelsUnder(action), en().gotIt());
    // The button keeps its text's whole width, at the card's end.
    auto* pad = dynamic_cast<Gtk::Container*>(dynamic_cast<Gtk::Bin*>(action)->get_child());
    ASSERT_NE(pad, nullptr);
    auto* label = dynamic_cast<Gtk::Label*>(pad->get_children().front());
    ASSERT_NE(label, nullptr);
    int minimum = 0, natural = 0;
    // An allocated width below the natural one would mean that the text is cut or wrapped, so the
    // two are compared.
    label->get_preferred_width(minimum, natural);
    EXPECT_GE(label->get_allocated_width(), natural);
    EXPECT_EQ(action->get_halign(), Gtk::ALIGN_END);
  }
  // Opening the inbox announces too. That event is awaited and the counter reset, so that what is
  // counted below comes from the click.
  ASSERT_TRUE(uitest::pumpUntil([&] { return announced >= 1; }));
  const int loads = screen->finishedLoads();
  announced = 0;
  // Index 1 is the leak, by the order checked above: connection failure, leak, verified email.
  auto* leakAction = uitest::findNamed(cards()[1], InboxScreen::kActionName);
  uitest::clickThroughServer(*leakAction, *window);
  // Waits for both the reload and the event, whichever comes first. Settling afterwards gives a
  // surplus announcement time to arrive before the count is compared with exactly 1.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() == loads + 1 && announced >= 1; }));
  uitest::settle();
  EXPECT_EQ(announced, 1);
  // The key itself must be gone; a stored false would still count as contained.
  EXPECT_FALSE(platform::Preferences::instance().containsKey(test::accountDataKey(NoticeFlags::kLeakDetectedPendingKey)));
  EXPECT_EQ(cardTitles(), (std::vector<std::string>{en().notificationVpnConnectionFailedTitle(),
                                                    en().notificationEmailVerifiedTitle()}));
}

TEST_F(NotificationsScreenTest, ALeakOnTheBusBecomesACardAndAReturnToTheForegroundReloads) {
  // The shell's listener above the pages, as the root view has it.
  auto* holder = Gtk::manage(new Gtk::Label(""));
  auto* listener = Gtk::manage(new AppNotificationListener(*holder));
  root->pack_start(*listener, false, false);
  listener->show_all();
  open();
  ASSERT_TRUE(cards().empty());
  AppServices::current().eventBus().publish(VpnLeakDetectedEvent({"dns"}));
  // The flag is polled because the test publishes just the event and leaves storing it to the
  // listener. Resuming before the flag is stored could reload an inbox that is still empty.
  ASSERT_TRUE(uitest::pumpUntil([] { return AppServices::current().noticeFlags().readLeakDetectedPending(); }));
  // The open inbox shows it once the application comes back.
  const int loads = screen->finishedLoads();
  platform::AppLifecycle::instance().notifyResumed();
  // Any number of further loads will do here, as long as they end with the one card.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->finishedLoads() > loads && cards().size() == 1; }));
  EXPECT_EQ(cardTitles(), std::vector<std::string>{en().notificationLeakDetectedTitle()});
  // A notice stored behind its back shows on the next return.
  AppServices::current().noticeFlags().persistEmailVerified();
  // Storing the flag sends nothing over the bus from this test, so the return to the foreground is
  // what brings the second card.
  platform::AppLifecycle::instance().notifyResumed();
  ASSERT_TRUE(uitest::pumpUntil([&] { return cards().size() == 2; }));
}

// The pictures: loading, empty, the three notices and one of them busy.
class NotificationsScreenPictures : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ensureGtk(); }
  // Builds a fresh screen for each picture the harness takes. The adjust step changes the services
  // before they are moved into the screen, and the after step acts on the screen once it has
  // loaded. Either may be null.
  void shoot(const std::string& state, std::function<void(NotificationsScreenServices&)> adjust,
             std::function<void(InboxScreen&)> after = nullptr) {
    auto shots = testing::captureScreenshots("inbox", state, [&](Gtk::Widget& at) -> Gtk::Widget* {
      NotificationsScreenServices s = NotificationsScreenServices::fromProcess();
      // Without a lifecycle the pictured screen does not depend on the application's foreground
      // changes.
      s.lifecycle = nullptr;
      if (adjust) adjust(s);
      auto* screen = Gtk::manage(new InboxScreen(at, std::move(s)));
      // The host must be a box, since a failed cast to a reference throws. The screen is packed
      // here by hand, which is why the builder returns null.
      dynamic_cast<Gtk::Box&>(at).pack_start(*screen, true, true);
      screen->show();
      // The loading state is left out of this wait because its load is held for an hour.
      if (state != "loading") { EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); })); }
      if (after) after(*screen);
      uitest::settle();
      return nullptr;
    });
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
  test::AppTestEnv env;
};

// The order matters: the notices are stored in the shared environment and stay there, so the empty
// picture has to be taken before they are set. The busy picture then uses the same three.
TEST_F(NotificationsScreenPictures, States) {
  shoot("loading", [](NotificationsScreenServices& s) { s.loadPending = inboxLoadsLong; });
  shoot("empty", nullptr);
  setAllThreeNotices();
  shoot("items", nullptr);
  // Clearing the notice is replaced by the hour-long wait, so the action stays unfinished while
  // the picture is taken.
  shoot(
      "busy", [](NotificationsScreenServices& s) { s.clearNotice = [](AppNotificationKind) { return inboxWaitsLong(); }; },
      [](InboxScreen& inbox) {
        inbox.runAction(AppNotificationKind::leakDetected);
        // Checked with no turn of the loop in between: the card must be marked busy within the
        // call that starts the action.
        EXPECT_TRUE(inbox.isBusy(AppNotificationKind::leakDetected));
        EXPECT_NE(uitest::findNamed(&inbox, InboxScreen::kBusyName), nullptr);
      });
}

}  // namespace
}  // namespace nelvo

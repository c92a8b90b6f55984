// Connect-failure presentation in a real root view under Xvfb: the snack bar
// texts, the profile-in-use sheet with its open flag, a take-over
// through FakeNelvoService, and the profiles page on the root navigator.
#include "app_services.h"
#include "ui/components/vpn_auth_failure_handler.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/services/auth/secure_credential_store.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "tests/ui/root_view_bed.h"
#include "ui/widgets/profile_connected_elsewhere_sheet.h"

namespace nelvo {
namespace {

using startuptest::pumpRealUntil;

// Walks the widget tree depth first, so the texts come out in the order of the containers'
// children. A hidden label counts as well, because visibility is not asked.
void collectLabelTexts(Gtk::Widget& widget, std::vector<std::string>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (auto* child : container->get_children()) collectLabelTexts(*child, out);
  }
}

// Builds a failure by hand with just a reason and a message; the other fields keep their defaults.
// profileInUse() goes through the parser instead, and only its result opens the sheet in these
// tests.
VpnAuthFailure authRefusal(VpnAuthFailureReason reason, std::string message) {
  VpnAuthFailure f;
  f.reason = reason;
  f.message = std::move(message);
  return f;
}

// Runs the handler against a started root view and a fake service. The tests share `account` and
// `sessions` with the installed fixtures through pointers, so a change made in a test body, such
// as `connectedElsewhere`, takes effect without a new install.
class VpnAuthFailureHandlerTest : public ::testing::Test {
 protected:
  // The service's answers are installed before the bed starts, so a request made during the start
  // already finds them. The token goes in last, through the AppServices that are current after the
  // start. A failed start leaves SetUp() at the assertion and skips the test body.
  void SetUp() override {
    test::NelvoApiFixtures::install(service, account);
    test::VpnProfileFixtures::install(service, account, sessions);
    ASSERT_TRUE(bed.start());
    clock->runPending();
    // Puts the account's token straight into the credential store, so no sign-in has to be played
    // through first.
    platform::runTask(AppServices::current().credentialStore().saveSanctumToken(account->accountToken));
  }
  void TearDown() override {
    // Nothing may stay open for the next test.
    if (auto* overlay = messenger()) {
      // closeTopModal() reports whether there was something to close, so the empty loop takes
      // stacked modals down one by one, each with the cancelled result.
      while (overlay->closeTopModal(ProfileTakeoverSheetResult::cancelled)) {
      }
    }
    // The flag is static and outlives the fixture. Left set, it would make the next test's profile
    // refusal show nothing, as SecondRefusalWhileTheSheetIsOpenShowsNothing demonstrates. It drops
    // only after the handler has resumed, hence the pumping.
    pumpRealUntil([] { return !VpnAuthFailureHandler::isProfileSheetOpen(); });
  }

  platform::Overlay* messenger() { return rootScaffoldMessengerKey().currentState(); }
  Gtk::Widget* context() { return rootNavigatorKey().currentContext(); }
  // Empty without a snack bar. Comparing the result with a one-element list therefore also proves
  // that the bar holds no second label.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> texts;
    auto snack = messenger()->currentSnackBar();
    if (snack && snack->widget()) collectLabelTexts(*snack->widget(), texts);
    return texts;
  }
  // Looks at the top modal only and gives null when there is none or it holds no such sheet, which
  // makes it fit for polling right after a spawn.
  Gtk::Widget* sheet() {
    auto top = messenger()->topModal();
    return top ? platform::Screen::findNamed(*top->content(), ProfileConnectedElsewhereSheet::kName) : nullptr;
  }
  // The sheet has slid in and laid out its buttons.
  void settleSheet(Gtk::Widget& button) {
    // GTK reports a width of 1 for a widget that has not been allocated yet, so anything above 1
    // means the layout has run.
    pumpRealUntil([&] { return button.get_allocated_width() > 1 && button.is_visible(); });
    // The clicks go to the place where the button is drawn, so the slide has to be over first.
    // Timers on the virtual clock need their own push afterwards.
    uitest::pumpFor(400);
    clock->runPending();
  }
  // Profile 11 is the one the fixtures name as in use. The parsed value is dereferenced directly,
  // so the fixture's body must stay one that tryParse() accepts.
  VpnAuthFailure profileInUse() {
    return *VpnAuthFailure::tryParse(test::VpnProfileFixtures::profileInUse(11));
  }

  // The order of these members matters: `bed` is built from `env` and `service`, and the virtual
  // clock has to stand before both `env` and `bed` are constructed and outlast them.
  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env{{.preferences = false, .machineId = false, .services = {}}};
  startuptest::RootViewBed bed{env, service};
  std::shared_ptr<test::FakeVpnAccount> account = std::make_shared<test::FakeVpnAccount>();
  std::shared_ptr<test::FakeProfileSessions> sessions = std::make_shared<test::FakeProfileSessions>();
};

TEST_F(VpnAuthFailureHandlerTest, MessagesShowTheChosenTextInAFloatingSnackBar) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  struct Case {
    VpnAuthFailureReason reason;
    std::string serviceMessage;
    std::string shown;
  };
  // Wrong credentials read the same text whatever the service wrote, even a readable "Account
  // suspended". An unknown reason with an empty or a technical message falls back to the general
  // text.
  const Case cases[] = {
      {VpnAuthFailureReason::invalidCredentials, "SQLSTATE[23000] users.password mismatch",
       en.invalidVpnCredentials()},
      {VpnAuthFailureReason::invalidCredentials, "Account suspended", en.invalidVpnCredentials()},
      {VpnAuthFailureReason::profileNotReady, "", en.entitlementDenialProvisioningPending()},
      {VpnAuthFailureReason::unknown, "", en.authenticationFailedMessage()},
      {VpnAuthFailureReason::unknown, "Call to undefined method App\\Http\\VpnController::auth()",
       en.authenticationFailedMessage()},
      // No take-over context: the message, never the sheet.
      {VpnAuthFailureReason::profileAlreadyConnected, "", en.authenticationFailedMessage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serviceMessage);
    // Without this the bar of the previous case could satisfy the assertion below.
    messenger()->removeCurrentSnackBar();
    platform::runTask(VpnAuthFailureHandler::showConnectFailure(context(), authRefusal(c.reason, c.serviceMessage)));
    ASSERT_TRUE(messenger()->currentSnackBar());
    EXPECT_EQ(snackTexts(), std::vector<std::string>{c.shown});
    EXPECT_EQ(messenger()->openModalCount(), 0u);
  }
}

TEST_F(VpnAuthFailureHandlerTest, SecondRefusalWhileTheSheetIsOpenShowsNothing) {
  int reconnects = 0;
  // Spawned, not run to its end: the task stays suspended until the sheet closes, and the test has
  // to act in between.
  platform::spawn(VpnAuthFailureHandler::showConnectFailure(context(), profileInUse(), [&]() -> platform::Task<void> {
    ++reconnects;
    co_return;
  }));
  ASSERT_TRUE(pumpRealUntil([&] { return sheet() != nullptr; }));
  EXPECT_TRUE(VpnAuthFailureHandler::isProfileSheetOpen());
  // runTask() returns here only because the second call ends at once while the first sheet is
  // still up.
  platform::runTask(VpnAuthFailureHandler::showConnectFailure(context(), profileInUse()));
  EXPECT_EQ(messenger()->openModalCount(), 1u);
  EXPECT_FALSE(messenger()->currentSnackBar());

  // Cancelled: the flag goes, nothing else happens.
  messenger()->closeTopModal(ProfileTakeoverSheetResult::cancelled);
  ASSERT_TRUE(pumpRealUntil([] { return !VpnAuthFailureHandler::isProfileSheetOpen(); }));
  EXPECT_EQ(reconnects, 0);
}

TEST_F(VpnAuthFailureHandlerTest, TakeOverClearsTheRefusalAndReconnectsOnce) {
  // Makes the fake refuse profile 11, so the coordinator records a real failure that the take-over
  // must later clear.
  sessions->connectedElsewhere = {11};
  auto refused = platform::runTask(AppServices::current().vpnAuthCoordinator().exchangeOwnerSanctumSession(11));
  ASSERT_FALSE(refused.success);
  ASSERT_TRUE(AppServices::current().vpnAuthCoordinator().lastFailure());

  int reconnects = 0;
  bool done = false;
  // The lambda captures nothing and gets its state as parameters, which a coroutine copies into
  // its frame. The two pointers refer to locals of the test, which waits for `finished`.
  auto show = [](VpnAuthFailure failure, int* count, bool* finished) -> platform::Task<void> {
    co_await VpnAuthFailureHandler::showConnectFailure(rootNavigatorKey().currentContext(), std::move(failure),
                                                       [count]() -> platform::Task<void> {
                                                         ++*count;
                                                         co_return;
                                                       });
    *finished = true;
  };
  platform::spawn(show(*refused.failure, &reconnects, &done));
  ASSERT_TRUE(pumpRealUntil([&] { return sheet() != nullptr; }));
  auto* takeOver = uitest::findNamed<Gtk::Widget>(sheet(), ProfileConnectedElsewhereSheet::kTakeOverName);
  ASSERT_NE(takeOver, nullptr);
  settleSheet(*takeOver);
  uitest::clickThroughServer(*takeOver, *bed.window);
  // The take-over needs the real main loop as well as timers on the virtual clock, so each round
  // of the wait pushes both.
  ASSERT_TRUE(pumpRealUntil([&] {
    clock->runPending();
    return done;
  }));
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(AppServices::current().vpnAuthCoordinator().lastFailure());
  EXPECT_FALSE(VpnAuthFailureHandler::isProfileSheetOpen());
  // The refused exchange above posted to the same path, so the take-over is the last request, not
  // the only one.
  auto last = service.requests("POST", "/api/v1/vpn/session").back().json();
  EXPECT_EQ((*last)["takeover"], true);
  EXPECT_EQ((*last)["profile_id"], 11);
}

TEST_F(VpnAuthFailureHandlerTest, CreateProfileOpensTheProfilesPageOnTheRootNavigator) {
  platform::spawn(VpnAuthFailureHandler::showConnectFailure(context(), profileInUse()));
  ASSERT_TRUE(pumpRealUntil([&] { return sheet() != nullptr; }));
  auto* create = uitest::findNamed<Gtk::Widget>(sheet(), ProfileConnectedElsewhereSheet::kCreateName);
  ASSERT_NE(create, nullptr);
  settleSheet(*create);
  uitest::clickThroughServer(*create, *bed.window);
  auto* navigator = rootNavigatorKey().currentState();
  // The page opens some time after the click, so the wait is for the route's name on the root
  // navigator.
  ASSERT_TRUE(pumpRealUntil([&] {
    clock->runPending();
    return navigator->currentRouteName() == "settings_vpn_profiles";
  }));
  EXPECT_FALSE(VpnAuthFailureHandler::isProfileSheetOpen());
  // Takes the page off again so that TearDown() meets the root navigator as the test found it.
  navigator->pop();
}

// Without a root view: the handler then shows above the page it is given.
TEST(VpnAuthFailureScreenshots, SnackBar) {
  uitest::ensureGtk();
  // The builder returns null because it has no content to add: the snack bar appears above the
  // page it was handed. The call is spawned so that the builder can return while the message is
  // up.
  auto snackShots = nelvo::testing::captureScreenshots(
      "vpn_auth_failure", "invalid_credentials_snack_bar", [&](Gtk::Widget& at) -> Gtk::Widget* {
        platform::spawn(VpnAuthFailureHandler::showMessage(&at, authRefusal(VpnAuthFailureReason::invalidCredentials, "")));
        return nullptr;
      });
  ASSERT_EQ(snackShots.size(), 3u);
  for (const auto& shot : snackShots) {
    SCOPED_TRACE(shot.path);
    EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace
}  // namespace nelvo

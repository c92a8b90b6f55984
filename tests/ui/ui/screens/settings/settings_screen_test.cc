// The settings page under a real navigator and overlay (420 x 842 under
// Xvfb) with scripted reads and writes: the account states, the AdGuard row,
// the privacy switches, the sign-in row and the sign-out sequence's steps.
#include "ui/screens/settings/settings_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/auth/auth_state_store.h"
#include "core/state/settings_state_manager.h"
#include "l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/io/preferences.h"
#include "platform/ui/frame_callbacks.h"
#include "ui/screens/settings/settings_cache_figures.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "app_services.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/logout_progress_dialog.h"

namespace nelvo {
namespace {

using platform::Task;

// Helpers like this one hand a test's prepared value to the page as a coroutine, so the page
// awaits it the way it awaits a real read.
Task<bool> settingsAnswer(bool value) { co_return value; }
// The completer is taken by value, so the coroutine frame holds its own copy after the calling
// lambda has returned. The test finishes the read later through the copy it kept.
Task<bool> settingsAnswerLater(platform::Completer<bool> gate) { co_return co_await gate.wait(); }
Task<void> settingsDone() { co_return; }
Task<void> settingsWaitOn(platform::Completer<void> gate) { co_await gate.wait(); }
// Answers the model's statistics read. An empty `stats` makes the load fail, and `loads` must stay
// valid until the coroutine has run.
Task<nlohmann::json> settingsStatsOf(std::optional<nlohmann::json> stats, int* loads) {
  // Counted before the throw, so a failed load counts as well.
  ++*loads;
  if (!stats) throw std::runtime_error("statistics unavailable");
  co_return *stats;
}
// Journals the call under `what` and reports success, so the model's switch writes land in the
// same list as the page's own writes.
Task<Result<void>> settingsWrite(std::vector<std::string>* journal, std::string what) {
  journal->push_back(what);
  co_return Result<void>::success();
}
Task<SettingsScreen::Version> settingsVersionOf(std::string version, std::string build) {
  co_return SettingsScreen::Version{version, build};
}
Task<SettingsScreen::Version> settingsVersionFails() {
  throw std::runtime_error("no version");
  // Not reached at run time, but the keyword makes this function a coroutine. Without it the
  // exception would leave the call itself instead of travelling through the task to whoever awaits
  // it.
  co_return SettingsScreen::Version{};
}
Task<std::optional<UserMode>> settingsModeOf(std::optional<UserMode> mode) { co_return mode; }
// Fails through the task in the same way as the version read above, which leaves the sign-out
// without a known mode.
Task<std::optional<UserMode>> settingsModeFails() {
  throw std::runtime_error("mode unreadable");
  co_return std::nullopt;
}
// Records the step first and throws afterwards, so a journal also shows the attempts that failed.
// The error text is the entry plus " failed".
Task<void> settingsNote(std::vector<std::string>* journal, std::string what, bool raise) {
  journal->push_back(what);
  if (raise) throw std::runtime_error(what + " failed");
  co_return;
}

// Walks the widget tree depth first and collects label texts in child order. A hidden widget ends
// its branch, so texts below it are not reported even if they are themselves marked visible.
void settingsSnackTexts(Gtk::Widget& w, std::vector<std::string>& out) {
  if (!w.get_visible()) return;
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) out.push_back(l->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children()) settingsSnackTexts(*child, out);
}


// Holds the scripted dependencies and the flags that steer them. The closures capture `this` and
// read the flags when they are called, so a test may change an answer while the page is open,
// while a replaced closure in `deps` has to be set before open().
class SettingsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    // An empty build number makes the version line read just "1.0.0".
    deps.readVersion = [] { return settingsVersionOf("1.0.0", ""); };
    deps.readFileLogs = [] { return settingsAnswer(true); };
    deps.readAnalytics = [] { return settingsAnswer(true); };
    // std::to_string turns the bool into 1 or 0, so switching the file logs off is journalled as
    // "fileLogs=0".
    deps.writeFileLogs = [this](bool v) { return settingsNote(&journal, "fileLogs=" + std::to_string(v), failWrites); };
    deps.writeAnalytics = [this](bool v) { return settingsNote(&journal, "analytics=" + std::to_string(v), failWrites); };
    deps.readAdguard = [] { return settingsAnswer(false); };
    // This write is a plain call rather than a task, and `failWrites` has no effect on it.
    deps.writeAdguard = [this](bool v) { journal.push_back("adguard=" + std::to_string(v)); };
    deps.checkAccount = [this] { return settingsAnswer(accountCheck); };
    deps.hasFullAccountIdentitySync = [this] { return fullIdentity; };
    deps.readSharedMode = [this] { return settingsAnswer(shared); };
    deps.toggleHaptic = [this] { ++haptics; };
    deps.selectionHaptic = [this] { ++haptics; };
    // The production cache clearing is used here, so the clear-all test works on the actual
    // preference store.
    deps.clearCache = SettingsScreen::standard().clearCache;
    // Each route opens a bare label named after it. The label is managed, so the container it is
    // put into owns it.
    deps.buildPage = [](const std::string& route) -> Gtk::Widget* {
      auto* page = Gtk::manage(new Gtk::Label(route));
      page->set_name("page_" + route);
      page->show();
      return page;
    };
    auto& out = deps.signOut;
    out.readMode = [this] { return settingsModeOf(UserMode::owner); };
    out.performFullLogout = [this] { return settingsNote(&journal, "logout", failLogout); };
    out.clearCredentials = [this] { return settingsNote(&journal, "clearCredentials", false); };
    out.reportLogout = [this](std::string mode) { return settingsNote(&journal, "report:" + mode, false); };
    out.resetSettingsModel = [this] { journal.push_back("resetModel"); };
    // No service is handed to the sign-out, yet the expected journals still end with "stop", which
    // comes from stopVpn below.
    out.vpnService = [] { return std::shared_ptr<UnifiedVpnService>(); };
    out.stopVpn = [this] { return settingsNote(&journal, "stop", false); };
    out.buildSignIn = [] {
      auto* page = Gtk::manage(new Gtk::Label("sign in"));
      // The sign-out tests wait for this name to know that the sign-in page has been reached.
      page->set_name("fake_sign_in");
      page->show();
      return page;
    };
  }

  // The screen pushed as "settings" above "home", its reads answered.
  SettingsScreen* open() {
    (void)navigator->push(platform::namedPageRoute(
        [this] {
          // `vpn` is null unless the test assigned it before open(), and a null service is what
          // the page treats as disconnected.
          return Gtk::manage(new SettingsScreen(*navigator, deps, *model, AppServices::current().authState(), nullptr, vpn));
        },
        "settings"));
    // The result of the wait is dropped on purpose of the return value: if the page never appears,
    // screen() gives null and the caller's ASSERT_NE(open(), nullptr) reports it.
    uitest::pumpUntil([&] { return screen() && named(SettingsScreen::kVersionRowName); });
    uitest::settle();
    return screen();
  }
  // Looks only inside the navigator's current page, so it gives null while another route lies on
  // top of the settings.
  SettingsScreen* screen() {
    auto* page = navigator->currentPage();
    return page ? platform::Screen::findNamed<SettingsScreen>(*page, SettingsScreen::kName) : nullptr;
  }
  // Searches the whole window rather than the page, which is how the tests find dialogs and pages
  // opened above the settings.
  Gtk::Widget* named(const std::string& name) { return uitest::findNamed(window, name); }
  // Clicks a widget by name once it is mapped. A failed assertion returns from this helper only,
  // so the calling test goes on and fails at its next check.
  void click(const std::string& name) {
    Gtk::Widget* w = nullptr;
    // The lookup is repeated on every turn, because a redraw replaces the rows and an earlier
    // pointer could be stale.
    ASSERT_TRUE(uitest::pumpUntil([&] { return (w = named(name)) && w->get_mapped(); })) << name;
    uitest::scrollIntoView(*w);
    uitest::settle();
    uitest::clickThroughServer(*w, *window);
  }
  // The rows of the account section, by name, in order (empty when the section is absent).
  std::vector<std::string> accountRows() {
    std::vector<std::string> rows;
    auto* section = named(SettingsScreen::kAccountSectionName);
    if (!section) return rows;
    // The result follows the order of this list, not the rows' positions on the page, so the
    // expected lists in the cases must use the same order.
    for (const char* n : {SettingsScreen::kProfilesRowName, SettingsScreen::kSharedPasswordRowName,
                          SettingsScreen::kReferralsRowName})
      if (uitest::findNamed(section, n)) rows.push_back(n);
    return rows;
  }
  // Gives an empty list when no snack bar is up, so comparing with an exact list also proves that
  // one is shown.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> texts;
    if (auto snack = overlay->currentSnackBar(); snack && snack->widget()) settingsSnackTexts(*snack->widget(), texts);
    return texts;
  }
  // A missing switch is recorded as a failure and read as off, so the test continues without a
  // null access.
  bool switchValue(const char* row) {
    auto* sw = uitest::findNamed<PremiumSettingsSwitch>(named(row), PremiumSettingsSwitch::kName);
    EXPECT_NE(sw, nullptr) << row;
    return sw && sw->value();
  }

  // The model on scripted preferences: every read answers its default, the
  // statistics are `stats` (none: a failed load).
  SettingsStateManager::Dependencies modelDeps() {
    // Runs while the fixture's members are still being initialised. It may therefore only capture
    // `this`; `journal` is declared after the model and is first touched when a write is called.
    SettingsStateManager::Dependencies d;
    // `stats` is copied at each load, so a test can assign new figures and have the next refresh
    // pick them up.
    d.getCacheStats = [this] { return settingsStatsOf(stats, &statsLoads); };
    d.setBackgroundOptimization = [this](bool v) { return settingsWrite(&journal, "background=" + std::to_string(v)); };
    d.setSmartCacheEnabled = [this](bool v) { return settingsWrite(&journal, "smartCache=" + std::to_string(v)); };
    return d;
  }

  // Left empty, it makes the statistics load throw. That is the default for tests that do not care
  // about the cache figures.
  std::optional<nlohmann::json> stats;
  // Lets a test prove that reopening the page causes no further load.
  int statsLoads = 0;
  // Must stay below `stats` and `statsLoads`: members are initialised in declaration order, and
  // the model's closures refer to both. It belongs to the fixture, so it survives the page being
  // closed and opened again.
  std::unique_ptr<SettingsStateManager> model =
      std::make_unique<SettingsStateManager>(modelDeps(), AppServices::current().atomicStateUpdates());
  SettingsScreen::Dependencies deps;
  std::shared_ptr<UnifiedVpnService> vpn;
  // One list for the page's writes, the model's writes and the sign-out steps, so comparing it
  // checks the order across all of them as well as the absence of extra calls.
  std::vector<std::string> journal;
  // Makes the file-log and analytics writes throw after they have been journalled.
  bool failWrites = false;
  // Makes the full logout throw after it has been journalled.
  bool failLogout = false;
  // Answer of the asynchronous account check. Tests that want a signed-in page set it together
  // with `fullIdentity`, which answers the synchronous one.
  bool accountCheck = false;
  bool fullIdentity = false;
  bool shared = false;
  // Raised by both haptic callbacks, so it is a sum over the two kinds.
  int haptics = 0;
};

// One account state and the rows it should give. The first four values are inputs, the last two
// are expectations.
struct AccountCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and made of
  // characters GoogleTest accepts there.
  std::string name;
  bool full;
  bool shared;
  // Goes into the auth store apart from `full`, so that a store and an account check that disagree
  // can be tested.
  bool storeSignedIn;
  bool manageProfiles;
  std::vector<std::string> accountRows;
  bool signOutRow;
};

class SettingsAccountStatesTest : public SettingsScreenTest, public ::testing::WithParamInterface<AccountCase> {};

// The flags and the auth store are set before open(), so the page's first reads already see the
// state under test.
TEST_P(SettingsAccountStatesTest, EachStateGivesItsRows) {
  const AccountCase& c = GetParam();
  fullIdentity = c.full;
  accountCheck = c.full;
  shared = c.shared;
  AppServices::current().authState().commitAccount(c.storeSignedIn, std::nullopt, std::nullopt, c.manageProfiles);
  ASSERT_NE(open(), nullptr);
  // Polled because the account section depends on reads that answer through tasks.
  ASSERT_TRUE(uitest::pumpUntil([&] { return accountRows() == c.accountRows; })) << ::testing::PrintToString(accountRows());
  EXPECT_EQ(named(SettingsScreen::kSignOutRowName) != nullptr, c.signOutRow);
  // The sign-in row is expected exactly when the sign-out row is absent.
  EXPECT_EQ(named(SettingsScreen::kSignInRowName) != nullptr, !c.signOutRow);
}

// The account check outweighs the store. "OwnerSessionWithoutAccountToken" has a signed-out store
// but full identity, and still gets referrals and sign-out. "SharedModeWithoutAccount" has a
// signed-in store with profile rights but no full identity, and gets only the shared password row
// along with sign-in.
INSTANTIATE_TEST_SUITE_P(
    States, SettingsAccountStatesTest,
    ::testing::Values(
        AccountCase{"SignedOut", false, false, false, false, {}, false},
        AccountCase{"AccountWithoutProfiles", true, false, true, false, {SettingsScreen::kReferralsRowName}, true},
        AccountCase{"AccountWithProfiles", true, false, true, true,
                    {SettingsScreen::kProfilesRowName, SettingsScreen::kReferralsRowName}, true},
        AccountCase{"OwnerSessionWithoutAccountToken", true, false, false, false, {SettingsScreen::kReferralsRowName},
                    true},
        AccountCase{"SharedModeWithoutAccount", false, true, true, true, {SettingsScreen::kSharedPasswordRowName},
                    false}),
    [](const ::testing::TestParamInfo<AccountCase>& param) { return param.param.name; });

TEST_F(SettingsScreenTest, TheAdguardRowComesOnceItsChoiceIsRead) {
  platform::Completer<bool> gate;
  // The closure keeps a copy of the completer, so completing the test's own `gate` answers the
  // read the page is waiting on.
  deps.readAdguard = [gate] { return settingsAnswerLater(gate); };
  ASSERT_NE(open(), nullptr);
  EXPECT_NE(named(SettingsScreen::kVpnStatusRowName), nullptr);
  // Only this one read is held back: the rest of the VPN section is already there, so the row's
  // absence is due to its pending choice.
  EXPECT_EQ(named(SettingsScreen::kAdguardRowName), nullptr);
  gate.complete(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kAdguardRowName) != nullptr; }));
  EXPECT_TRUE(switchValue(SettingsScreen::kAdguardRowName));
  // Disconnected (no service): the choice is stored, no snack bar.
  auto* sw = uitest::findNamed(named(SettingsScreen::kAdguardRowName), PremiumSettingsSwitch::kName);
  ASSERT_NE(sw, nullptr);
  uitest::scrollIntoView(*sw);
  uitest::settle();
  uitest::clickThroughServer(*sw, *window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !journal.empty(); }));
  // The choice was read as on, so the click writes off.
  EXPECT_EQ(journal, std::vector<std::string>{"adguard=0"});
  // Gives a late snack bar time to appear before its absence is checked.
  uitest::settle();
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
}

// A read that answers while a row is held down redraws the page only after
// the release, so the tap still opens the row's page; a row that had the
// keyboard's focus has it again after a redraw.
TEST_F(SettingsScreenTest, ARedrawWaitsForTheHeldRowAndKeepsTheFocusedRow) {
  platform::Completer<bool> gate;
  deps.readAdguard = [gate] { return settingsAnswerLater(gate); };
  ASSERT_NE(open(), nullptr);
  // Still false because the AdGuard read hangs on the gate. This makes sure the redraw is yet to
  // come when the button goes down.
  EXPECT_FALSE(screen()->initialReadsDone());
  Gtk::Widget* status = named(SettingsScreen::kVpnStatusRowName);
  ASSERT_NE(status, nullptr);
  int x = 0, y = 0;
  // Turns the middle of the row into window coordinates, which the simulated press and release
  // use.
  status->translate_coordinates(*window, status->get_allocated_width() / 2, status->get_allocated_height() / 2, x, y);
  GdkWindow* top = window->get_window()->gobj();
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Warping needs root coordinates, so the window's origin is added: with an origin of (10, 20)
  // and a row centre at (210, 300) the pointer goes to (220, 320).
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(top), ox + x, oy + y);
  uitest::settle();
  // Only the press is sent here. The release follows further down, and everything in between
  // happens with the button held.
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  uitest::settle();
  gate.complete(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen()->initialReadsDone(); }));
  uitest::settle();
  // Held: the pressed row is still the one on the page, and the new row waits.
  EXPECT_EQ(named(SettingsScreen::kVpnStatusRowName), status);
  EXPECT_EQ(named(SettingsScreen::kAdguardRowName), nullptr);
  // The release completes the tap on the original row, so the route opens although the answer
  // arrived in the middle of it.
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == "vpn_status"; }));
  navigator->pop();
  // Waits for the pop's transition and for the postponed AdGuard row, so the language row is
  // looked up only after the page has been rebuilt.
  ASSERT_TRUE(uitest::pumpUntil([&] {
    return navigator->currentRouteName() == "settings" && !navigator->transitioning() &&
           named(SettingsScreen::kAdguardRowName) != nullptr;
  }));

  Gtk::Widget* language = named(SettingsScreen::kLanguageRowName);
  ASSERT_NE(language, nullptr);
  auto* tap = uitest::findNamed(language, SettingsRow::kTapAreaName);
  ASSERT_NE(tap, nullptr);
  tap->grab_focus();
  ASSERT_TRUE(tap->has_focus());
  accountCheck = true;  // a sign-in redraws the page
  AppServices::current().authState().notifyListeners();
  // From here `language` may point to a destroyed widget, so it is only compared and never used.
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kLanguageRowName) != language; }));
  uitest::settle();
  Gtk::Widget* focus = window->get_focus();
  ASSERT_NE(focus, nullptr);
  // The focus must sit on the new row's tap area, so the page has to find the row again after
  // replacing it.
  EXPECT_EQ(focus, uitest::findNamed(named(SettingsScreen::kLanguageRowName), SettingsRow::kTapAreaName));
}

// While connected the new DNS choice applies at the next connection: the
// user is told to reconnect and the tunnel itself is left alone.
TEST_F(SettingsScreenTest, AdguardWhileConnectedAsksForAReconnectAndLeavesTheTunnel) {
  // The service gets its own store, bus and locks, which keeps its connected state away from the
  // ones held by AppServices.
  VpnConnectionStateStore store;
  AppEventBus bus;
  UnifiedLockService locks;
  auto engine = std::make_shared<test::ScriptedPlatformVpn>();
  UnifiedVpnService::Dependencies vpnDeps = AppServices::current().unifiedVpnDependencies();
  vpnDeps.locks = &locks;
  vpnDeps.bus = &bus;
  vpnDeps.stateStore = &store;
  vpnDeps.platformVpn = engine;
  // Assigned before open(), because the page receives the service when it is built.
  vpn = std::make_shared<UnifiedVpnService>(std::move(vpnDeps));
  platform::runTask(vpn->initialize());
  // The engine announces the stage by itself and the service follows it, so no connect call is
  // needed to reach the connected state.
  engine->stages.add("connected");
  ASSERT_TRUE(uitest::pumpUntil([&] { return vpn->currentState().state == VpnConnectionState::connected; }));
  // Taken after the connection is up, since starting the service may use the engine too. Any call
  // made by the switch would raise the count.
  const std::size_t engineCalls = engine->journal.size();

  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kAdguardRowName) != nullptr; }));
  auto* sw = uitest::findNamed(named(SettingsScreen::kAdguardRowName), PremiumSettingsSwitch::kName);
  ASSERT_NE(sw, nullptr);
  uitest::scrollIntoView(*sw);
  uitest::settle();
  uitest::clickThroughServer(*sw, *window);
  const std::string reconnect = AppLocalizations::forLocale("en").reconnectVpnAdguardDns();
  // Searches among the texts instead of comparing the whole list, so other labels in the bar do
  // not matter.
  ASSERT_TRUE(uitest::pumpUntil([&] {
    auto texts = snackTexts();
    return std::find(texts.begin(), texts.end(), reconnect) != texts.end();
  }));
  // The fixture's read answers off, so this click turns the choice on.
  EXPECT_EQ(journal, std::vector<std::string>{"adguard=1"});
  EXPECT_EQ(engine->journal.size(), engineCalls);
  EXPECT_EQ(vpn->currentState().state, VpnConnectionState::connected);
  // The service holds pointers to this test's locals while `vpn` belongs to the fixture and lives
  // longer, so it is shut down while they still exist.
  platform::runTask(vpn->dispose());
}

// Enter on a row opens what a click opens; Space flips the focused switch,
// which keeps the focus through the redraw; Tab goes on to the next switch.
TEST_F(SettingsScreenTest, TheKeyboardReachesTheRowsAndTheSwitches) {
  ASSERT_NE(open(), nullptr);
  auto* tap = uitest::findNamed(named(SettingsScreen::kLanguageRowName), SettingsRow::kTapAreaName);
  ASSERT_NE(tap, nullptr);
  tap->grab_focus();
  uitest::pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kLanguageDialogName) != nullptr; }));
  uitest::pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kLanguageDialogName) == nullptr; }));

  // Looks the switch up anew at each use, because the redraw after a change puts another widget in
  // its place.
  auto switchOf = [&](const char* row) {
    return uitest::findNamed(named(row), PremiumSettingsSwitch::kName);
  };
  ASSERT_NE(switchOf(SettingsScreen::kFileLogsRowName), nullptr);
  switchOf(SettingsScreen::kFileLogsRowName)->grab_focus();
  uitest::pressKey(*window, GDK_KEY_space);
  ASSERT_TRUE(uitest::pumpUntil([&] { return journal == std::vector<std::string>{"fileLogs=0"}; }));
  uitest::settle();
  EXPECT_FALSE(switchValue(SettingsScreen::kFileLogsRowName));
  // The fresh lookup makes this a check on the rebuilt switch, not on the one that took the key
  // press.
  EXPECT_EQ(window->get_focus(), switchOf(SettingsScreen::kFileLogsRowName));
  uitest::pressKey(*window, GDK_KEY_Tab);
  EXPECT_EQ(window->get_focus(), switchOf(SettingsScreen::kAnalyticsRowName));
}

TEST_F(SettingsScreenTest, AFailedPrivacyWriteShowsTheCodeAndPutsTheSwitchBack) {
  // The flag is read when a write is called, so the page opens normally and only the switch writes
  // fail.
  failWrites = true;
  ASSERT_NE(open(), nullptr);
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  struct Row {
    const char* name;
    std::string message;
    std::string write;
  };
  // Both rows are tried on the same open page, so the second pass also shows that the first
  // failure left the page usable.
  for (const Row& row : {Row{SettingsScreen::kFileLogsRowName, en.failedToUpdateLoggingPreference(), "fileLogs=0"},
                         Row{SettingsScreen::kAnalyticsRowName, en.failedToUpdateAnalyticsPreference(), "analytics=0"}}) {
    SCOPED_TRACE(row.name);
    // Without this the second pass would still see the first row's write.
    journal.clear();
    // The restored value is only meaningful if the switch starts on, as both reads answer here.
    ASSERT_TRUE(switchValue(row.name));
    auto* sw = uitest::findNamed(named(row.name), PremiumSettingsSwitch::kName);
    uitest::scrollIntoView(*sw);
    uitest::settle();
    uitest::clickThroughServer(*sw, *window);
    const std::vector<std::string> expected{row.message + " [#010]"};
    ASSERT_TRUE(uitest::pumpUntil([&] { return snackTexts() == expected; })) << ::testing::PrintToString(snackTexts());
    // A single entry means that putting the switch back does not write a second time.
    EXPECT_EQ(journal, std::vector<std::string>{row.write});
    EXPECT_TRUE(switchValue(row.name));
    // Removes the bar so that it neither covers the next row nor satisfies the next wait.
    overlay->removeCurrentSnackBar();
    uitest::settle();
  }
  // One for each of the two clicks; snapping back adds none.
  EXPECT_EQ(haptics, 2);
}

// Gives an empty string when the row has no subtitle label, so a wait on a text can keep polling.
std::string settingsSubtitleOf(Gtk::Widget* row) {
  auto* l = uitest::findNamed<Gtk::Label>(row, SettingsRow::kSubtitleName);
  return l ? std::string(l->get_text()) : std::string();
}

// Builds the model's statistics with `files` as both the total and the valid count. The server
// list part is fixed at 30 servers, valid, with an age of 4.
nlohmann::json settingsStats(double files, double megabytes) {
  return {{"configCache", {{"fileCount", files}, {"totalSizeMB", megabytes}, {"validConfigs", files}, {"expiredConfigs", 0}}},
          {"serverListCache", {{"serverCount", 30}, {"isValid", true}, {"cacheAge", 4}}}};
}

// The real privacy store over a preference file that cannot be written
// (it lies below a plain file, which no rights can change): the file-log
// switch snaps back with its code and nothing is stored.
TEST_F(SettingsScreenTest, AnUnwritablePreferenceFileSnapsThePrivacySwitchBack) {
  // The preferences are one instance for the process, so the path is kept in order to put it back
  // for the tests that follow.
  const std::string kept = platform::Preferences::instance().path();
  // The process id keeps test programs running side by side from using the same file.
  const std::string plain = ::testing::TempDir() + "/settings-plain-" + std::to_string(::getpid());
  // The temporary stream closes at the end of the statement, so the plain file is on disk before
  // the preferences are pointed below it.
  std::ofstream(plain) << "x";
  platform::Preferences::useFile(plain + "/preferences.json");
  deps.readFileLogs = [] { return settingsAnswer(true); };
  // Only the write is the production one; the read stays scripted, so the switch starts on
  // whatever the file holds.
  deps.writeFileLogs = SettingsScreen::standard().writeFileLogs;
  ASSERT_NE(open(), nullptr);
  auto* sw = uitest::findNamed(named(SettingsScreen::kFileLogsRowName), PremiumSettingsSwitch::kName);
  ASSERT_NE(sw, nullptr);
  uitest::scrollIntoView(*sw);
  uitest::settle();
  uitest::clickThroughServer(*sw, *window);
  const std::vector<std::string> expected{
      AppLocalizations::forLocale("en").failedToUpdateLoggingPreference() + " [#010]"};
  // The outcomes are collected first and checked at the end, so the original preference path is
  // back before an expectation is evaluated.
  const bool shown = uitest::pumpUntil([&] { return snackTexts() == expected; });
  const bool back = switchValue(SettingsScreen::kFileLogsRowName);
  // Must be asked before the path is switched back, or it would look into the other file.
  const bool stored = platform::Preferences::instance().containsKey(PrivacyConsentStore::kAllowFileLogsKey);
  platform::Preferences::useFile(kept);
  std::remove(plain.c_str());
  EXPECT_TRUE(shown) << ::testing::PrintToString(snackTexts());
  EXPECT_TRUE(back);
  EXPECT_FALSE(stored);
}

TEST_F(SettingsScreenTest, TheModelLoadsAtTheFirstFrameAndTheCacheRowFollowsIt) {
  // 1/1024 of a megabyte is one kilobyte, which the row shows as "1.0 KB".
  stats = settingsStats(3, 1.0 / 1024);
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return model->state().state == SettingsState::loaded; }));
  ASSERT_TRUE(uitest::pumpUntil([&] { return settingsSubtitleOf(named(SettingsScreen::kCacheRowName)) == "3 configs · 1.0 KB"; }))
      << settingsSubtitleOf(named(SettingsScreen::kCacheRowName));
  EXPECT_TRUE(switchValue(SettingsScreen::kBackgroundRowName));
  EXPECT_TRUE(switchValue(SettingsScreen::kSmartCacheRowName));

  // A second visit does not load the model again.
  navigator->pop();
  uitest::settle();
  // Taken after the first visit has settled; the second visit must leave the number as it is.
  const int loads = statsLoads;
  ASSERT_NE(open(), nullptr);
  uitest::settle();
  EXPECT_EQ(statsLoads, loads);

  // The switch goes through the model and stays where the model says.
  auto* sw = uitest::findNamed(named(SettingsScreen::kSmartCacheRowName), PremiumSettingsSwitch::kName);
  uitest::scrollIntoView(*sw);
  uitest::settle();
  uitest::clickThroughServer(*sw, *window);
  // Waits for the loaded state as well as the new value, so the model has finished its write
  // before the journal is compared.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !model->state().smartCacheEnabled && model->state().state == SettingsState::loaded; }));
  EXPECT_EQ(journal, std::vector<std::string>{"smartCache=0"});
  ASSERT_TRUE(uitest::pumpUntil([&] { return !switchValue(SettingsScreen::kSmartCacheRowName); }));
}

TEST_F(SettingsScreenTest, WithoutFiguresTheRowSaysLoadingAndOpensNothing) {
  ASSERT_NE(open(), nullptr);  // the statistics fail to load
  // The failed statistics do not keep the model from reaching the loaded state; only the figures
  // are missing.
  ASSERT_TRUE(uitest::pumpUntil([&] { return model->state().state == SettingsState::loaded; }));
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  EXPECT_EQ(settingsSubtitleOf(named(SettingsScreen::kCacheRowName)), en.loadingCacheInformation());
  click(SettingsScreen::kCacheRowName);
  uitest::settle();
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

TEST_F(SettingsScreenTest, CacheDetailsShowTheFiguresOfTheMomentItOpened) {
  stats = settingsStats(7, 2.5);
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return model->state().cacheStats.has_value(); }));
  uitest::settle();
  click(SettingsScreen::kCacheRowName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kCacheDialogName) != nullptr; }));
  std::vector<std::string> lines;
  // The dialog's lines are named by a prefix and a number from 1. A missing line gives an empty
  // string, so the comparison shows which one is absent.
  for (int i = 1; i <= 9; ++i) {
    auto* l = uitest::findNamed<Gtk::Label>(window, SettingsScreen::kCacheDialogLinePrefix + std::to_string(i));
    lines.push_back(l ? std::string(l->get_text()) : "");
  }
  // The 7 files appear twice, as total and as valid, because the helper uses one number for both.
  EXPECT_EQ(lines, (std::vector<std::string>{"Server List Cache:", "Count: 30", "Valid: true", "Cache Age: 4 minutes",
                                             "Config Cache:", "Total Files: 7", "Valid Configs: 7", "Expired Configs: 0",
                                             "Size: 2.5 MB"}));
  // A refresh while it is open leaves it as it was.
  stats = settingsStats(1, 0);
  platform::spawn(model->refreshCacheStats());
  // Waits for the model to hold the new figures, so the unchanged dialog below is not just a
  // refresh that has yet to finish.
  ASSERT_TRUE(uitest::pumpUntil([&] { return SettingsCacheFigures::from(model->state().cacheStats).configCount == 1; }));
  uitest::settle();
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(window, std::string(SettingsScreen::kCacheDialogLinePrefix) + "6")->get_text(),
            "Total Files: 7");
  click(SettingsScreen::kCacheDialogCloseName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));
}

TEST_F(SettingsScreenTest, ClearAllRemovesTheKeysAndTheOldCountStaysUntilRefresh) {
  auto& prefs = platform::Preferences::instance();
  for (const auto& key : SettingsScreen::clearedPreferenceKeys()) prefs.setString(key, "x");
  // This key is not on the cleared list and must remain, which shows that clearing removes the
  // listed keys and not the whole store.
  prefs.setString("vpn_servers_keep", "kept");
  stats = settingsStats(4, 1);
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return model->state().cacheStats.has_value(); }));
  click(SettingsScreen::kClearCacheRowName);
  const std::vector<std::string> done{AppLocalizations::forLocale("en").cacheClearedSuccessfully()};
  ASSERT_TRUE(uitest::pumpUntil([&] { return snackTexts() == done; })) << ::testing::PrintToString(snackTexts());
  for (const auto& key : SettingsScreen::clearedPreferenceKeys()) EXPECT_FALSE(prefs.containsKey(key)) << key;
  EXPECT_TRUE(prefs.containsKey("vpn_servers_keep"));
  // Clearing the preferences does not reload the model, so the row keeps the figures of the last
  // load: 4 files and 1 MB.
  EXPECT_EQ(settingsSubtitleOf(named(SettingsScreen::kCacheRowName)), "4 configs · 1.0 MB");
  // Takes effect at the next load, which the refresh button starts.
  stats = settingsStats(0, 0);
  overlay->removeCurrentSnackBar();  // it lies over the lower rows
  uitest::settle();
  click(SettingsScreen::kCacheRefreshName);
  EXPECT_EQ(overlay->openModalCount(), 0u);  // the refresh is not a tap on its row
  ASSERT_TRUE(uitest::pumpUntil([&] { return settingsSubtitleOf(named(SettingsScreen::kCacheRowName)) == "0 configs · 0 B"; }))
      << settingsSubtitleOf(named(SettingsScreen::kCacheRowName));
}

TEST_F(SettingsScreenTest, TheVersionLineAndItsFailedRead) {
  EXPECT_EQ(SettingsScreen::versionText({"1.0.0", ""}), "1.0.0");
  // The build number is joined with a plus sign, and an empty one leaves the sign out.
  EXPECT_EQ(SettingsScreen::versionText({"1.0.0", "42"}), "1.0.0+42");
  deps.readVersion = [] { return settingsVersionFails(); };
  ASSERT_NE(open(), nullptr);
  auto* subtitle = uitest::findNamed<Gtk::Label>(named(SettingsScreen::kVersionRowName), SettingsRow::kSubtitleName);
  ASSERT_NE(subtitle, nullptr);
  // The row must still appear after the failed read, since open() waits for it before returning.
  EXPECT_EQ(subtitle->get_text(), "Version Unknown+Unknown");
}

TEST_F(SettingsScreenTest, TheSignInRowOpensSignInAndTheAccountShowsWithoutReopening) {
  ASSERT_NE(open(), nullptr);
  click(SettingsScreen::kSignInRowName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == "auth_login"; }));
  // Changed while the sign-in page lies on top, so the page below can only learn of the account by
  // checking again.
  fullIdentity = true;
  accountCheck = true;
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SettingsScreen::kSignOutRowName) != nullptr; }));
  EXPECT_EQ(named(SettingsScreen::kSignInRowName), nullptr);
  EXPECT_EQ(navigator->currentRouteName(), "settings");
}

TEST_F(SettingsScreenTest, CancelAndATapOutsideChangeNothing) {
  fullIdentity = accountCheck = true;
  ASSERT_NE(open(), nullptr);
  // Runs both ways of dismissing the dialog on the same page, so the first one must also leave the
  // sign-out row usable.
  for (bool byCancel : {true, false}) {
    SCOPED_TRACE(byCancel ? "Cancel" : "outside");
    click(SettingsScreen::kSignOutRowName);
    ASSERT_TRUE(uitest::pumpUntil([&] { return named(SignOutConfirmDialog::kLogoutName) != nullptr; }));
    if (byCancel) click(SignOutConfirmDialog::kCancelName);
    else clickOutside();
    ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));
    uitest::settle();
    EXPECT_TRUE(journal.empty()) << ::testing::PrintToString(journal);
    // The names run from the bottom of the stack to the top, and neither way of dismissing may add
    // or remove a route.
    EXPECT_EQ(navigator->routeNames(), (std::vector<std::string>{"home", "settings"}));
  }
}

// One run of the sign-out: which of its steps fail, and the exact journal expected from it.
struct SignOutCase {
  std::string name;
  bool modeFails;
  bool logoutFails;
  std::vector<std::string> journal;
};

class SettingsSignOutStepsTest : public SettingsScreenTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SettingsSignOutStepsTest, TheSequenceEndsOnTheSignInPageAlone) {
  const SignOutCase& c = GetParam();
  fullIdentity = accountCheck = true;
  failLogout = c.logoutFails;
  // Replaced before open(), because the page is given its dependencies when it is built.
  if (c.modeFails) deps.signOut.readMode = [] { return settingsModeFails(); };
  ASSERT_NE(open(), nullptr);
  click(SettingsScreen::kSignOutRowName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(SignOutConfirmDialog::kLogoutName) != nullptr; }));
  // Looked up before the second request, so the click below goes to the button of the dialog that
  // was opened first.
  auto* logout = named(SignOutConfirmDialog::kLogoutName);
  // A second press before the first one's sign-out ends: one run.
  screen()->askSignOut();
  uitest::clickThroughServer(*logout, *window);
  // The sign-in page may show before the last step is recorded, so the wait covers both. Allowing
  // a longer journal leaves it to the exact comparison below to report a repeated run.
  ASSERT_TRUE(uitest::pumpUntil([&] { return named("fake_sign_in") && journal.size() >= c.journal.size(); }))
      << ::testing::PrintToString(journal);
  uitest::settle();
  EXPECT_EQ(journal, c.journal);
  // The sign-in page is shown while "home" is the only route left, so going back has nowhere to
  // lead.
  EXPECT_EQ(navigator->routeNames(), std::vector<std::string>{"home"});
  EXPECT_FALSE(navigator->goBack());
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

// A failed mode read only changes the report to "unknown". A failed logout adds two steps: the
// credentials are cleared right after it, and the model is reset between the report and the stop.
INSTANTIATE_TEST_SUITE_P(
    Steps, SettingsSignOutStepsTest,
    ::testing::Values(SignOutCase{"Owner", false, false, {"logout", "report:owner", "stop"}},
                      SignOutCase{"AFailedModeReadStillSignsOut", true, false, {"logout", "report:unknown", "stop"}},
                      SignOutCase{"AFailedSignOutClearsTheStoreAgainAndResetsTheModel",
                                  false,
                                  true,
                                  {"logout", "clearCredentials", "report:owner", "resetModel", "stop"}}),
    [](const ::testing::TestParamInfo<SignOutCase>& param) { return param.param.name; });

TEST_F(SettingsScreenTest, TheProgressDialogCoversTheSignOutUntilTheStackIsReplaced) {
  fullIdentity = accountCheck = true;
  platform::Completer<void> gate;
  // Holds the logout open, which keeps the progress dialog up long enough to be observed.
  deps.signOut.performFullLogout = [gate] { return settingsWaitOn(gate); };
  ASSERT_NE(open(), nullptr);
  click(SettingsScreen::kSignOutRowName);
  click(SignOutConfirmDialog::kLogoutName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(LogoutProgressDialog::kName) != nullptr; }));
  // While the logout is pending the route is unchanged; the stack is replaced only after the gate
  // opens.
  EXPECT_EQ(navigator->currentRouteName(), "settings");
  gate.complete();
  ASSERT_TRUE(uitest::pumpUntil([&] { return named("fake_sign_in") != nullptr && overlay->openModalCount() == 0; }));
}

}  // namespace
}  // namespace nelvo

namespace nelvo {
namespace {

// Every state of the page in en, de and ar through the shared harness.
class SettingsScreenshots : public ::testing::Test {
 protected:
  // One picture to take: the account flags, then what to do with the page once it is up. The
  // entries below fill it by position, so the order of these fields matters.
  struct State {
    std::string name;
    bool full = false;
    bool shared = false;
    bool manageProfiles = false;
    bool scrollToEnd = false;
    // Runs in a later loop turn, once the page is shown.
    std::function<void(SettingsScreen&, Gtk::Widget& page)> then;
  };

  // Sets the reads and writes the pictures need and leaves the remaining dependencies at their
  // defaults.
  SettingsScreen::Dependencies depsFor(const State& s) {
    SettingsScreen::Dependencies d;
    d.readVersion = [] { return settingsVersionOf("1.0.0", ""); };
    d.readFileLogs = [] { return settingsAnswer(true); };
    d.readAnalytics = [] { return settingsAnswer(false); };
    d.writeFileLogs = [](bool) { return settingsDone(); };
    d.writeAnalytics = [](bool) { return settingsDone(); };
    d.readAdguard = [] { return settingsAnswer(true); };
    d.writeAdguard = [](bool) {};
    // Copied out so that the closures below hold plain values and do not depend on `s` staying
    // alive.
    const bool full = s.full, shared = s.shared;
    d.checkAccount = [full] { return settingsAnswer(full); };
    d.hasFullAccountIdentitySync = [full] { return full; };
    d.readSharedMode = [shared] { return settingsAnswer(shared); };
    return d;
  }

  test::AppTestEnv env;
};

TEST_F(SettingsScreenshots, EveryState) {
  SettingsStateManager::Dependencies modelDeps;
  // Being static, it can be used by the lambda below without a capture and stays valid for as long
  // as a load may run.
  static int loads = 0;
  modelDeps.getCacheStats = [] { return settingsStatsOf(settingsStats(12, 0.75), &loads); };
  SettingsStateManager model(modelDeps, AppServices::current().atomicStateUpdates());
  // Loads the model before a page is built, so the pictures show 12 configs and not the loading
  // text.
  platform::runTask(model.initialize());
  ASSERT_EQ(model.state().state, SettingsState::loaded);

  // Once the list is laid out (its length known), to its end.
  auto scrollToEnd = [](SettingsScreen& screen) {
    if (auto* scroller = uitest::findNamed<Gtk::ScrolledWindow>(&screen, SettingsScreen::kScrollerName)) {
      // The scroll range is known only after a layout, so the jump waits for a frame.
      platform::addPostFrameCallback(*scroller, [scroller] {
        auto adj = scroller->get_vadjustment();
        // The largest scroll value is the content height less the visible height: with 1400 of
        // content and 842 visible it is 558.
        adj->set_value(adj->get_upper() - adj->get_page_size());
      });
    }
  };
  const std::vector<State> states = {
      {"signed_out"},
      {"account", true, false, false, true},
      {"profiles", true, false, true, true},
      {"shared", false, true, false, true},
      {"adguard_open", false, false, false, false,
       [](SettingsScreen& screen, Gtk::Widget&) {
         // A missing row is passed over here, so the picture would simply show the closed state.
         if (auto* row = uitest::findNamed<SettingsToggleRow>(&screen, SettingsScreen::kAdguardRowName)) row->toggleDetails();
       }},
      {"language_dialog", false, false, false, false, [](SettingsScreen& screen, Gtk::Widget&) { screen.openLanguageDialog(); }},
      {"cache_details", false, false, false, false, [](SettingsScreen& screen, Gtk::Widget&) { screen.openCacheDetails(); }},
      {"sign_out_confirm", true, false, false, true, [](SettingsScreen& screen, Gtk::Widget&) { screen.askSignOut(); }},
      {"sign_out_progress", true, false, false, true,
       [](SettingsScreen& screen, Gtk::Widget&) { platform::spawn(LogoutProgressDialog::show(screen)); }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // The auth store is shared by the whole run, so it is set again for each state before its
    // pages are built.
    AppServices::current().authState().commitAccount(state.full, std::nullopt, std::nullopt, state.manageProfiles);
    auto deps = depsFor(state);
    auto shots = testing::captureScreenshots(
        "settings", state.name,
        [&](Gtk::Widget& page) -> Gtk::Widget* {
          auto* screen = Gtk::manage(new SettingsScreen(page, deps, model, AppServices::current().authState(), nullptr, nullptr));
          // The cast is to a reference, so a page that is not a box raises std::bad_cast instead
          // of giving null.
          dynamic_cast<Gtk::Box&>(page).pack_start(*screen, true, true);
          screen->show();
          // The posted work may run after the screen is gone, so it asks this token before
          // touching `screen` or `page`.
          const platform::AliveToken alive = screen->aliveToken();
          // `state` may be captured by reference because it lies in `states`, which lasts until
          // the end of the test.
          platform::post([&state, screen, &page, alive, scrollToEnd] {
            if (alive.expired()) return;
            if (state.scrollToEnd) scrollToEnd(*screen);
            if (state.then) state.then(*screen, page);
          });
          return nullptr;
        },
        testing::ScreenshotChecks{.untranslated = {"AdGuard DNS", "English", "Deutsch", "Español", "Français", "Русский",
                                                   "العربية", "1.0.0"}});
    for (const auto& shot : shots)
      EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace
}  // namespace nelvo

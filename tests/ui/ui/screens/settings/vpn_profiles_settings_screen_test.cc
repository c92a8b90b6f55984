// The VPN profiles screen against the stateful fake service with the real
// profile requests and the real credential store: the capacity block, the
// rows of the actions sheet, and the flows with their follow-ups on this
// device, also when the screen has gone before the answer.
#include "ui/screens/settings/vpn_profiles_settings_screen.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/http/sanctum_api_client.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/vpn_profile_actions_sheet.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"

namespace nelvo {
namespace {

using ProfilesScreen = VpnProfilesSettingsScreen;
using test::FakeVpnProfile;
using test::FakeVpnProfiles;

// Reads the stored username for storedUsername(). The separate done flag is needed because an
// empty optional is a valid answer and cannot mark the end. Both results are shared pointers
// copied into the coroutine frame, so a read that ends after the waiter gave up still writes to
// live memory.
platform::Task<void> readStoredUsername(SecureCredentialStore* store, std::shared_ptr<std::optional<std::string>> out,
                                        std::shared_ptr<bool> done) {
  std::optional<std::string> value = co_await store->getVpnUsername();
  *out = value;
  *done = true;
}

// One call of the screen's invalidateTunnel hook. The defaulted comparison lets a test check a
// whole vector of calls, their order and number included, in one EXPECT_EQ.
struct ProfilesInvalidation {
  std::int64_t id;
  bool remint;
  bool operator==(const ProfilesInvalidation&) const = default;
};

// A free coroutine instead of a coroutine lambda: parameters are kept in the coroutine frame,
// while a lambda's captures would go with the lambda object. The co_return is what makes this body
// a coroutine that yields a Task.
platform::Task<void> recordInvalidation(std::shared_ptr<std::vector<ProfilesInvalidation>> calls, std::int64_t id,
                                        bool remint) {
  calls->push_back({id, remint});
  co_return;
}

// Moves the task's result into a shared optional, which tells both that the work has ended and
// what it gave. T therefore needs no default constructor, only a move.
template <typename T>
platform::Task<void> keepProfilesResult(platform::Task<T> work, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(work);
  *out = std::move(value);
}

// The counterpart of keepProfilesResult for work without a value: with nothing to store, a flag
// marks the end.
platform::Task<void> markProfilesDone(platform::Task<void> work, std::shared_ptr<bool> done) {
  co_await std::move(work);
  *done = true;
}

// Each test arranges state, token or service answers first, then calls open(), since the screen
// loads its list as it comes up. Clicks go through the real window, and the outcome is read from
// three places: the widgets, the requests the service has recorded and the recorded invalidations.
// A flow usually starts with openActions(), goes on with chooseAction() and waits with waitTop()
// for the sheet that follows.
class VpnProfilesScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    env.useApi(service.baseUrl() + "/api/v1");
    env.services().authState().commitAccount(true);
    // The order matters: tests reach the tablet, id 12, as index 1 both here and in
    // screen->profiles(). Profile 11 is the primary one, which offers fewer actions and cannot be
    // deleted.
    state->profiles = {{11, "Main", "owner-1", true, true, false, false, "pw-main-1"},
                       {12, "Tablet", "tab-1", false, false, false, true, "pw-tab-1"}};
    state->canCreate = true;
    test::VpnProfileFixtures::installProfiles(service, state);
  }
  // The clock is detached first because setCurrent was given a raw pointer to a clock this fixture
  // owns. Modals are closed and the loop settled while the window still exists, before the base
  // class takes it down.
  void TearDown() override {
    platform::Clock::setCurrent(nullptr);
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }

  // Builds a new set of services at each call, passing the token as it is then; a test that
  // changes the token must do so before open(). Some tests also call it directly to make a request
  // that bypasses the screen.
  VpnProfilesScreenServices services() {
    VpnProfilesScreenServices s;
    s.api = std::make_shared<VpnProfilesApiService>(std::make_shared<SanctumApiClient>(
        std::make_shared<test::FixedTokenSource>(token), std::make_shared<platform::HttpClient>()));
    s.authState = &env.services().authState();
    // Captures the shared pointer and reads through it at each call, so a test can change the
    // tunnel's profile without rebuilding the services, and the hook does not depend on the
    // fixture's this pointer.
    s.tunnelProfileId = [tunnel = tunnelProfile] { return *tunnel; };
    SecureCredentialStore* store = &env.services().credentialStore();
    s.storedVpnUsername = [store] { return store->getVpnUsername(); };
    s.saveVpnUsernameHint = [store](std::string username) { return store->saveVpnUsernameHint(std::move(username)); };
    // A missing id is recorded as 0, which matches neither 11 nor 12, so it cannot pass for one of
    // the profiles.
    s.invalidateTunnel = [calls = invalidations](std::optional<std::int64_t> id, bool remint) {
      return recordInvalidation(calls, id.value_or(0), remint);
    };
    // A plain label takes the place of the password page. Its widget name is what the test of the
    // primary's password searches for on the current page.
    s.passwordPage = [] {
      auto* page = Gtk::manage(new Gtk::Label("VPN password"));
      page->set_name("profiles_test_password_page");
      page->show();
      return page;
    };
    return s;
  }
  // Pushes the screen and waits for its first list.
  void open() {
    // The builder runs as part of the navigation, so screen stays null until the page has been
    // made; the wait below checks for that before it asks whether the page is mapped and loaded.
    // An ASSERT in a helper leaves only the helper, not the test that called it.
    platform::PageRoute route;
    route.settings.name = ProfilesScreen::kRouteName;
    route.builder = [this](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new ProfilesScreen(*navigator, services()));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && !screen->loading(); }));
    uitest::settle();
  }
  // Waits until the route has changed before clearing screen, because the widget is managed by its
  // page and the pointer must not be used after that page is gone. Tests that loop over cases need
  // this so that the next open() waits for its own screen and not the old one.
  void close() {
    navigator->pop();
    uitest::pumpUntil([&] { return navigator->currentRouteName() != ProfilesScreen::kRouteName; });
    screen = nullptr;
  }
  // Searches only inside the screen, while sheetPart() searches the topmost modal. A sheet lies in
  // the root overlay and not under the screen, so neither finds the other's widgets.
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  Gtk::Widget* sheetPart(const std::string& name) { return uitest::findNamed(topContent(), name); }
  std::string topName() { return topContent() ? topContent()->get_name().raw() : ""; }
  // Sheets follow one another in a flow, so waiting for the name on top also waits for the earlier
  // sheet to make way. With no modal open the name is the empty string.
  bool waitTop(const std::string& name) { return uitest::pumpUntil([&] { return topName() == name; }); }
  void click(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::clickThroughServer(*w, *window);
  }
  void openActions(std::int64_t id) {
    click(part(ProfilesScreen::kRowPrefix + std::to_string(id)));
    ASSERT_TRUE(waitTop(vpn_actions_sheet::kName));
  }
  // A row's widget name ends in the integer value of its action, which is why the expected rows
  // are written as numbers elsewhere.
  void chooseAction(VpnProfileSheetAction action) {
    click(sheetPart(vpn_actions_sheet::kRowPrefix + std::to_string(static_cast<int>(action))));
  }
  // Requests are kept for the whole test, over several open() and close() rounds. A test that
  // repeats a flow has to take the count beforehand and compare against that.
  std::size_t count(const std::string& method, const std::string& path) {
    return service.requests(method, "/api/v1" + path).size();
  }
  // Satisfied by n or more requests. Where exactly n matters, the test has to check count()
  // afterwards.
  bool waitRequests(const std::string& method, const std::string& path, std::size_t n) {
    return uitest::pumpUntil([&] { return count(method, path) >= n; });
  }
  std::string snackText() {
    auto snack = overlay->currentSnackBar();
    return snack ? uitest::visibleLabelsUnder(snack->widget()) : "";
  }
  // Spawns the work and pumps the loop until its result is in, so a test can use a coroutine like
  // a plain call. The holder is shared with the coroutine and outlives whichever of the two ends
  // first.
  template <typename T>
  T runToEnd(platform::Task<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    platform::spawn(keepProfilesResult<T>(std::move(work), out));
    EXPECT_TRUE(uitest::pumpUntil([&] { return out->has_value(); }));
    return std::move(**out);
  }
  // For a Task<void> both overloads match and the plain function wins over the template. The
  // template could not serve here, as std::optional<void> is not allowed.
  void runToEnd(platform::Task<void> work) {
    auto done = std::make_shared<bool>(false);
    platform::spawn(markProfilesDone(std::move(work), done));
    EXPECT_TRUE(uitest::pumpUntil([&] { return *done; }));
  }
  // Reads the credential store itself and not what the screen shows; an empty result means that no
  // username is stored.
  std::optional<std::string> storedUsername() {
    auto out = std::make_shared<std::optional<std::string>>();
    auto done = std::make_shared<bool>(false);
    platform::spawn(readStoredUsername(&env.services().credentialStore(), out, done));
    EXPECT_TRUE(uitest::pumpUntil([&] { return *done; }));
    return *out;
  }

  test::FakeNelvoService service;
  // The account token the screen's requests carry (none: signed out there).
  std::optional<std::string> token = std::string("acct-token-5b1e0c");
  // Shared with the handlers installed in SetUp, so a change made here shows in the next answer,
  // and a create, edit or delete sent by the screen changes what the next list holds.
  std::shared_ptr<FakeVpnProfiles> state = std::make_shared<FakeVpnProfiles>();
  // The pointer itself is never null; the optional inside is empty when no profile belongs to the
  // tunnel, and that is how each test starts.
  std::shared_ptr<std::optional<std::int64_t>> tunnelProfile = std::make_shared<std::optional<std::int64_t>>();
  std::shared_ptr<std::vector<ProfilesInvalidation>> invalidations = std::make_shared<std::vector<ProfilesInvalidation>>();
  // Not owned. It is set by the route's builder and must be cleared once the page has gone; part()
  // then finds nothing instead of touching a dead widget.
  ProfilesScreen* screen = nullptr;
  // Set only by the test of the stalled request. It is kept in the fixture so that it lives until
  // TearDown has detached it.
  std::unique_ptr<platform::VirtualClock> clock;
};

// A list that does not come says why: signing in is named alone; a service
// out of reach and a failed or unreadable answer come with Retry, which
// loads again.
TEST_F(VpnProfilesScreenTest, AListThatDoesNotComeSaysWhyAndRetryLoadsAgain) {
  // Starts a second service only to learn its address and then lets it go, which leaves a
  // well-formed URL where nothing answers.
  std::string unreachable;
  {
    test::FakeNelvoService gone;
    unreachable = gone.baseUrl() + "/api/v1";
  }
  const std::string reachable = service.baseUrl() + "/api/v1";
  const std::string signIn = "Sign in to view VPN profiles.";
  const std::string offline = "We couldn't reach the server. Check your internet connection and try again.";
  const std::string failed = "Could not load VPN profiles.";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
    bool retry;
  };
  // Each enqueued answer serves one request, after which the installed profile handlers answer
  // again. That is why the same screen can fail first and succeed on Retry without the service
  // being changed in between.
  const Case cases[] = {
      {"no account token", [&] { token.reset(); }, signIn, false},
      {"401", [&] { service.enqueue("GET", "/api/v1/vpn/profiles", test::FakeResponse::json(401, {{"message", "Unauthenticated."}})); },
       signIn, false},
      {"500", [&] { service.enqueue("GET", "/api/v1/vpn/profiles", test::FakeResponse::json(500, {{"message", "Server Error"}})); },
       failed, true},
      {"transport error", [&] { env.useApi(unreachable); }, offline, true},
      {"malformed body", [&] { service.enqueue("GET", "/api/v1/vpn/profiles", {200, {}, "<html>maintenance</html>"}); },
       failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    open();
    ASSERT_NE(part(ProfilesScreen::kErrorName), nullptr);
    EXPECT_EQ(uitest::visibleLabelsUnder(part(ProfilesScreen::kErrorName)), c.text);
    EXPECT_EQ(screen->errorText(), std::optional<std::string>(c.text));
    EXPECT_EQ(part(ProfilesScreen::kRetryName) != nullptr, c.retry);
    // A failed load must not leave or invent rows next to the error.
    EXPECT_EQ(part(ProfilesScreen::kRowPrefix + std::string("11")), nullptr);
    // Undoes every arrangement, whichever case ran. The restored address has to reach the screen
    // that is already open, since Retry in the transport case uses it; the restored token serves
    // the screen of the next case.
    token = std::string("acct-token-5b1e0c");
    env.useApi(reachable);
    if (c.retry) {
      // The cause has gone: Retry brings the list.
      click(part(ProfilesScreen::kRetryName));
      ASSERT_TRUE(uitest::pumpUntil([&] { return part(ProfilesScreen::kRowPrefix + std::string("11")) != nullptr; }));
      EXPECT_EQ(part(ProfilesScreen::kErrorName), nullptr);
      EXPECT_FALSE(screen->loadFailure());
    }
    close();
  }
}

TEST_F(VpnProfilesScreenTest, CapacityBlockFollowsTheLimitAndTheCreateFlag) {
  struct Case {
    const char* name;
    bool canCreate;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> used;
    const char* slots;  // "" for no usage line
    bool addButton;
  };
  // The profiles themselves stay the same two in every case. A limit of 5 with no used count
  // therefore gives 2 of 5 from the list's length, while a used count of 4 gives 4 of 5 although
  // only two are listed. Without a limit there is no usage line, and the button follows the create
  // flag alone.
  const Case cases[] = {
      {"no limit, cannot create", false, std::nullopt, std::nullopt, "", false},
      {"no limit, can create", true, std::nullopt, std::nullopt, "", true},
      {"limit without used slots counts the list", true, 5, std::nullopt, "2 of 5 devices used", true},
      {"used slots win over the list", true, 5, 4, "4 of 5 devices used", true},
      {"at the limit", false, 2, std::nullopt, "2 of 2 devices used", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->canCreate = c.canCreate;
    state->maxVpnAccounts = c.limit;
    state->usedSlots = c.used;
    open();
    EXPECT_EQ(uitest::visibleLabelsUnder(part(ProfilesScreen::kSlotsName)), c.slots);
    EXPECT_EQ(part(ProfilesScreen::kAddDeviceName) != nullptr, c.addButton);
    // With no button to click, the method is called directly: the screen has to refuse by itself
    // and not rely on the button being absent.
    if (!c.addButton) {
      screen->startCreate();  // refused: no sheet
      uitest::settle();
      EXPECT_EQ(overlay->openModalCount(), 0u);
    }
    close();
  }
}

TEST_F(VpnProfilesScreenTest, RowsAndTheActionsEachProfileOffers) {
  // Set before open(), because the rows and the sheet are built from the list as it was loaded.
  state->profiles[1].connected = true;
  open();
  // The bar separates one label from the next, so this row has a title and one line below it; the
  // dots are part of that line's own text. The tablet's Connected is a third label.
  EXPECT_EQ(uitest::visibleLabelsUnder(part(ProfilesScreen::kRowPrefix + std::string("11"))),
            "Main|Primary · owner-1 · Locked to account");
  EXPECT_EQ(uitest::visibleLabelsUnder(part(ProfilesScreen::kRowPrefix + std::string("12"))), "Tablet|tab-1|Connected");

  openActions(11);
  // Tries each action number from 0 to 6 on the sheet that is open now, so it can be used again
  // for the second profile. An action with a higher number would go unseen until the bound is
  // raised.
  auto offered = [&] {
    std::vector<int> rows;
    for (int i = 0; i <= 6; ++i)
      if (sheetPart(vpn_actions_sheet::kRowPrefix + std::to_string(i))) rows.push_back(i);
    return rows;
  };
  EXPECT_EQ(offered(), (std::vector<int>{0, 1, 5}));
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_actions_sheet::kDeleteDeniedName)),
            "The primary profile can't be deleted.");
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_actions_sheet::kRowPrefix + std::string("0"))),
            "VPN password|Managed under Security");
  // This profile is not connected, so the row has no second label; the connected tablet shows the
  // hint on the same row further down.
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_actions_sheet::kRowPrefix + std::string("5"))), "Disconnect sessions");
  click(sheetPart(vpn_actions_sheet::kCloseName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));

  openActions(12);
  // Every action but 0, the row that leads to the primary's password page.
  EXPECT_EQ(offered(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sheetPart(vpn_actions_sheet::kDeleteDeniedName), nullptr);
  // Reveal available: the reset row has no hint; connected: the disconnect row has one.
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_actions_sheet::kRowPrefix + std::string("4"))), "Reset password");
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_actions_sheet::kRowPrefix + std::string("5"))),
            "Disconnect sessions|Ends active sessions for this profile");
  uitest::pressKey(*window, GDK_KEY_Escape);
  EXPECT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));
}

TEST_F(VpnProfilesScreenTest, CreateWithAnEchoShowsTheCredentialsOnceAndReloads) {
  open();
  click(part(ProfilesScreen::kAddDeviceName));
  ASSERT_TRUE(waitTop(vpn_sheet::kCreateName));
  auto* name = uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kNameField);
  auto* username = uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kUsernameField);
  auto* password = uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kPasswordField);
  uitest::typeInto(name->entry(), *window, "Phone");
  uitest::typeInto(username->entry(), *window, "ph-1");
  uitest::typeInto(password->entry(), *window, "chosen-pass-1");
  click(sheetPart(vpn_sheet::kAction));
  ASSERT_TRUE(waitTop(vpn_sheet::kCredentialsName));
  // The password shown is the one typed, taken from the answer to the create request. No reveal is
  // needed for it, and the count at the end checks that none was sent.
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_sheet::kPasswordValue)), "chosen-pass-1");
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_sheet::kUsernameValue)), "ph-1");
  // The two profiles from SetUp and the new one, which appears once the list has been loaded
  // again.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->profiles().size() == 3; }));
  EXPECT_TRUE(uitest::pumpUntil([&] { return snackText() == "VPN profile created."; })) << snackText();
  EXPECT_EQ(count("POST", "/vpn/profiles/100/reveal-password"), 0u);
  EXPECT_FALSE(screen->busy());
}

TEST_F(VpnProfilesScreenTest, ASecondRevealOffersAResetThatDoesNotDisconnect) {
  state->profiles[1].connected = true;
  open();
  // Another device used the one view; the list on screen still offers it.
  VpnProfileRevealResult elsewhere = runToEnd(services().api->revealPassword(12));
  ASSERT_TRUE(elsewhere.success);
  openActions(12);
  chooseAction(VpnProfileSheetAction::revealPassword);
  ASSERT_TRUE(waitTop(vpn_sheet::kRevealBlockedName));
  EXPECT_FALSE(uitest::visibleLabelsUnder(sheetPart(VpnProfileSheetShell::kSubtitleName)).empty());
  EXPECT_FALSE(screen->busy());
  click(sheetPart(vpn_sheet::kAction));  // Reset password
  ASSERT_TRUE(waitTop(vpn_sheet::kResetConfirmName));
  click(sheetPart(vpn_sheet::kAction));  // confirmed
  ASSERT_TRUE(waitTop(vpn_sheet::kCredentialsName));
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_sheet::kPasswordValue)), "gen-pass-1");
  // The profile is connected, yet a reset reached from the blocked reveal sends no disconnect. A
  // reset chosen on the actions sheet does send one, as the next test shows.
  EXPECT_EQ(count("POST", "/vpn/profiles/12/disconnect"), 0u);
  EXPECT_EQ(count("POST", "/vpn/profiles/12/reset-password"), 1u);
  // The three are the one made elsewhere, the screen's own that was refused, and the one after the
  // reset that fetches the new password.
  EXPECT_EQ(count("POST", "/vpn/profiles/12/reveal-password"), 3u);
}

TEST_F(VpnProfilesScreenTest, ResettingAConnectedProfileDisconnectsFirstEvenWhenThatFails) {
  state->profiles[1].connected = true;
  // Only the disconnect request fails; the reset has to go ahead all the same and end with the new
  // credentials on screen.
  state->disconnectFails = true;
  *tunnelProfile = 12;
  open();
  openActions(12);
  chooseAction(VpnProfileSheetAction::resetPassword);
  ASSERT_TRUE(waitTop(vpn_sheet::kResetConfirmName));
  click(sheetPart(vpn_sheet::kAction));
  ASSERT_TRUE(waitTop(vpn_sheet::kCredentialsName));
  std::vector<std::string> order;
  // Keeps the POST requests to this profile in the order they arrived. The prefix
  // /api/v1/vpn/profiles/12/ is 24 characters long, so substr(24) leaves just the action, such as
  // reset-password.
  for (const auto& r : service.requests())
    if (r.method == "POST" && r.path.rfind("/api/v1/vpn/profiles/12/", 0) == 0) order.push_back(r.path.substr(24));
  EXPECT_EQ(order, (std::vector<std::string>{"disconnect", "reset-password", "reveal-password"}));
  // The tunnel's own profile: dropped without a re-mint.
  EXPECT_EQ(*invalidations, (std::vector<ProfilesInvalidation>{{12, false}}));
}

TEST_F(VpnProfilesScreenTest, AUsernameEditKeepsThisDeviceInStep) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> tunnel;
    const char* stored;
    const char* storedAfter;
    std::vector<ProfilesInvalidation> invalidated;
  };
  // The tablet goes from tab-1 to tab-2. If the tunnel uses it, the tunnel is invalidated with a
  // re-mint and the stored username is replaced, even when it was someone. If only the stored
  // username equals the old tab-1, that alone is replaced. If neither holds, nothing on the device
  // changes.
  const Case cases[] = {
      {"the tunnel's profile", 12, "someone", "tab-2", {{12, true}}},
      {"the stored username only", 11, "tab-1", "tab-2", {}},
      {"neither", std::nullopt, "someone", "someone", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left tab-2 in the fake service, so the old username is put back before the
    // list is loaded.
    state->profiles[1].username = "tab-1";
    *tunnelProfile = c.tunnel;
    invalidations->clear();
    // A message left from the case before has the same text and would end the wait for this one
    // too early.
    overlay->clearSnackBars();
    runToEnd(env.services().credentialStore().saveVpnUsernameHint(c.stored));
    open();
    openActions(12);
    chooseAction(VpnProfileSheetAction::edit);
    ASSERT_TRUE(waitTop(vpn_sheet::kEditName));
    auto* username = uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kUsernameField);
    username->setText("tab-2");
    // Earlier cases have sent the same request, so the wait below asks for one more than there
    // were.
    const std::size_t patches = count("PATCH", "/vpn/profiles/12");
    click(sheetPart(vpn_sheet::kAction));
    ASSERT_TRUE(waitRequests("PATCH", "/vpn/profiles/12", patches + 1));
    ASSERT_TRUE(uitest::pumpUntil([&] { return snackText() == "Profile updated."; })) << snackText();
    // The message can come before the reloaded list, so the new username gets a wait of its own.
    // If it fails, the body of the last request is printed.
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen->profiles()[1].username == "tab-2"; }))
        << service.requests("PATCH", "/api/v1/vpn/profiles/12").back().body;
    EXPECT_EQ(storedUsername(), std::optional<std::string>(c.storedAfter));
    EXPECT_EQ(*invalidations, c.invalidated);
    close();
  }
  // The primary profile: the name only.
  overlay->clearSnackBars();
  open();
  openActions(11);
  chooseAction(VpnProfileSheetAction::edit);
  ASSERT_TRUE(waitTop(vpn_sheet::kEditName)) << topName() << " " << overlay->openModalCount() << " busy "
                                             << screen->busy();
  uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kNameField)->setText("Home");
  click(sheetPart(vpn_sheet::kAction));
  ASSERT_TRUE(waitRequests("PATCH", "/vpn/profiles/11", 1));
  // Compares the whole body, so a username sent along for the primary profile would fail the test.
  EXPECT_EQ(service.requests("PATCH", "/api/v1/vpn/profiles/11").back().json(), nlohmann::json({{"name", "Home"}}));
}

TEST_F(VpnProfilesScreenTest, SetPasswordWithAnEchoShowsTheSheetAndNoSnack) {
  open();
  openActions(12);
  chooseAction(VpnProfileSheetAction::setPassword);
  ASSERT_TRUE(waitTop(vpn_sheet::kSetPasswordName));
  // The spaces around the password are deliberate: both the request and the credentials sheet must
  // have it without them.
  uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kPasswordField)->setText(" new-pass-42 ");
  click(sheetPart(vpn_sheet::kAction));
  ASSERT_TRUE(waitTop(vpn_sheet::kCredentialsName));
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_sheet::kPasswordValue)), "new-pass-42");
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/profiles/12/set-password").back().json(),
            nlohmann::json({{"password", "new-pass-42"}}));
  // The absence of a message means something only once the flow has ended, so busy is waited out
  // first.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->busy(); }));
  EXPECT_EQ(snackText(), "");
}

TEST_F(VpnProfilesScreenTest, AChangeAnsweredAfterTheScreenWentIsStillFollowedUp) {
  *tunnelProfile = 12;
  // The answer comes late: the screen goes before it.
  FakeVpnProfile& tablet = state->profiles[1];
  // This answer goes out once, instead of the fake's own. It is built in a lambda called on the
  // spot because the delay has to be set on the finished response. The 3000 ms must outlast the
  // click, the pop and the page's departure, or the answer would still find the screen there.
  service.enqueue("POST", "/api/v1/vpn/profiles/12/set-password",
                  [] {
                    test::FakeResponse r = test::FakeResponse::json(
                        200, {{"success", true},
                              {"data", {{"id", 12}, {"name", "Tablet"}, {"username", "tab-1"}, {"password", "late-pass-9"}}}});
                    r.delayMs = 3000;
                    return r;
                  }());
  (void)tablet;
  open();
  openActions(12);
  chooseAction(VpnProfileSheetAction::setPassword);
  ASSERT_TRUE(waitTop(vpn_sheet::kSetPasswordName));
  uitest::findNamed<platform::FormTextField>(topContent(), vpn_sheet::kPasswordField)->setText("late-pass-9");
  click(sheetPart(vpn_sheet::kAction));
  ASSERT_TRUE(waitRequests("POST", "/vpn/profiles/12/set-password", 1));
  // Leaves the page while the request is under way, and unlike close() stops the test if the route
  // does not change.
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() != ProfilesScreen::kRouteName; }));
  screen = nullptr;
  // The sheet opens in the root overlay, so it can appear although the page that started the
  // change is gone.
  ASSERT_TRUE(waitTop(vpn_sheet::kCredentialsName));
  EXPECT_EQ(uitest::visibleLabelsUnder(sheetPart(vpn_sheet::kPasswordValue)), "late-pass-9");
  EXPECT_TRUE(uitest::pumpUntil([&] { return !invalidations->empty(); }));
  // A new password for the tunnel's own profile asks for a re-mint, whereas a reset drops the
  // tunnel without one.
  EXPECT_EQ(*invalidations, (std::vector<ProfilesInvalidation>{{12, true}}));
}

TEST_F(VpnProfilesScreenTest, AStalledRequestEndsBusyAtTheHttpLimit) {
  open();
  service.on("POST", "/api/v1/vpn/profiles/12/disconnect", test::FakeResponse::stalled());
  // Installed after the list has loaded on the normal clock and before the request starts, so that
  // the request's time limit is measured on this clock.
  clock = std::make_unique<platform::VirtualClock>();
  platform::Clock::setCurrent(clock.get());
  openActions(12);
  chooseAction(VpnProfileSheetAction::disconnect);
  ASSERT_TRUE(waitRequests("POST", "/vpn/profiles/12/disconnect", 1));
  ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return screen->busy(); }, 30000));
  clock->advance(platform::Millis(29'000));
  // The condition is never true, so the loop runs for the full time given. A limit that fired too
  // early would get its chance to end busy before the next check.
  uitest::pumpRealTimeOnly([] { return false; }, 50);
  EXPECT_TRUE(screen->busy());
  // Makes 30.5 seconds in all. Still busy at 29 and free at 30.5, the request is bound to a limit
  // between the two.
  clock->advance(platform::Millis(1'500));
  EXPECT_TRUE(uitest::pumpRealTimeOnly([&] { return !screen->busy(); }, 30000));
  EXPECT_FALSE(snackText().empty());
  EXPECT_EQ(screen->profiles()[1].id, 12);  // the list stays
}

// The primary's "VPN password" opens the password page above the list; a
// pull at the top of the list (wheel turned up past it) loads the list anew.
TEST_F(VpnProfilesScreenTest, ThePrimarysPasswordOpensItsPageAndAPullReloadsTheList) {
  open();
  openActions(11);
  chooseAction(VpnProfileSheetAction::managePrimaryPassword);
  // The route name is not enough here; the page itself has to contain the label that services()
  // supplies.
  ASSERT_TRUE(uitest::pumpUntil([&] {
    return navigator->currentPage() && uitest::findNamed(navigator->currentPage(), "profiles_test_password_page");
  }));
  navigator->pop();
  // Also waits for the transition to end, because the wheel event below needs the row at its final
  // place in the window.
  ASSERT_TRUE(uitest::pumpUntil([&] {
    return navigator->currentRouteName() == ProfilesScreen::kRouteName && !navigator->transitioning();
  }));

  const std::size_t lists = count("GET", "/vpn/profiles");
  auto* list = part(ProfilesScreen::kRowPrefix + std::string("11"));
  ASSERT_NE(list, nullptr);
  int x = 0, y = 0;
  // The wheel event is sent at a position in the window, so the centre of the row is converted
  // from the row's own coordinates.
  list->translate_coordinates(*window, list->get_allocated_width() / 2, list->get_allocated_height() / 2, x, y);
  uitest::realWheel(*window, x, y, 5);
  ASSERT_TRUE(waitRequests("GET", "/vpn/profiles", lists + 1));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
  // Gives a second, unwanted load time to show up before the requests are counted.
  uitest::settle();
  EXPECT_EQ(count("GET", "/vpn/profiles"), lists + 1) << "one pull, one load";
  EXPECT_NE(part(ProfilesScreen::kRowPrefix + std::string("12")), nullptr);
}

TEST_F(VpnProfilesScreenTest, DeleteAsksFirstAndReloads) {
  open();
  openActions(12);
  chooseAction(VpnProfileSheetAction::delete_);
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->modalNamed(ProfilesScreen::kDeleteDialogName) != nullptr; }));
  click(uitest::findNamed(topContent(), ProfilesScreen::kDeleteCancelName));
  // The dialog has to be gone before the row is clicked again, or the click would not reach the
  // list.
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));
  // Cancelling sends nothing. The count of one at the end therefore belongs to the confirmed round
  // alone.
  EXPECT_EQ(count("DELETE", "/vpn/profiles/12"), 0u);
  openActions(12);
  chooseAction(VpnProfileSheetAction::delete_);
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->modalNamed(ProfilesScreen::kDeleteDialogName) != nullptr; }));
  click(uitest::findNamed(topContent(), ProfilesScreen::kDeleteConfirmName));
  // Only the primary profile is left once the list has been loaded again.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->profiles().size() == 1; }));
  EXPECT_EQ(count("DELETE", "/vpn/profiles/12"), 1u);
  EXPECT_TRUE(uitest::pumpUntil([&] { return snackText() == "Profile deleted."; })) << snackText();
}

}  // namespace
}  // namespace nelvo

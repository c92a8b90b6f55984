// The shared VPN credentials screen against the fake service with the real
// requests and the real credential store: a missing username sends nothing,
// a change is stored (without inventing an e-mail) and the tunnel session
// dropped, also when the screen closed before the answer.
#include "ui/screens/settings/shared_vpn_credentials_password_screen.h"

#include <gtest/gtest.h>

#include "core/services/auth/secure_credential_store.h"
#include "core/services/vpn/vpn_credentials_api_service.h"
#include "platform/async/spawn.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/keyboard_walk.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"

namespace nelvo {
namespace {

using Shared = SharedVpnCredentialsPasswordScreen;

// A free coroutine rather than a coroutine lambda: the shared pointer is a by-value parameter, so
// the coroutine keeps its own copy and the counter stays valid even when the screen and its
// service functions are gone.
platform::Task<void> countSharedInvalidation(std::shared_ptr<int> calls) {
  ++*calls;
  co_return;
}

// Stores the result in `out` only after `work` has finished, so an engaged `out` also means
// "done". For a T that is itself optional the two levels stay apart: reading an absent e-mail
// gives an engaged outer optional holding an empty inner one, and the wait in runToEnd still ends.
template <typename T>
platform::Task<void> keepSharedResult(platform::Task<T> work, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(work);
  *out = std::move(value);
}

// A void task leaves no value to look for, so a flag set after the await marks its end.
platform::Task<void> markSharedDone(platform::Task<void> work, std::shared_ptr<bool> done) {
  co_await std::move(work);
  *done = true;
}

// Fixture that joins the screen to a fake service over HTTP and to the environment's credential
// store. Only dropping the tunnel is replaced, by a counter, so a test can tell how often it was
// asked for.
class SharedVpnCredentialsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    // VpnCredentialsApiService is made without an address in services(), so the environment must
    // point at the fake service before a screen sends anything.
    env.useApi(service.baseUrl() + "/api/v1");
    // The tests type this as the current password; it has to match for a change to be accepted.
    account->password = "old-pass-1";
    test::VpnProfileFixtures::install(service, account, std::make_shared<test::FakeProfileSessions>());
  }
  void TearDown() override {
    // Modals are closed and the main loop settles while the base fixture's overlay still exists,
    // hence before its TearDown.
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  SecureCredentialStore& store() { return env.services().credentialStore(); }
  // Builds the functions the screen works through. Both API calls share one service object, kept
  // alive by the lambdas; the store is a plain pointer owned by the environment, which must
  // outlive every call, including one made after the screen closed.
  SharedVpnCredentialsServices services() {
    SharedVpnCredentialsServices s;
    SecureCredentialStore* st = &store();
    auto api = std::make_shared<VpnCredentialsApiService>();
    s.storedVpnUsername = [st] { return st->getVpnUsername(); };
    s.changePassword = [api](std::string u, std::string c, std::string n, std::string f) {
      return api->changePassword(std::move(u), std::move(c), std::move(n), std::move(f));
    };
    s.forgotPassword = [api](std::string u) { return api->forgotPassword(std::move(u)); };
    // Goes through storeSharedVpnLogin instead of writing the store here, so the tests' checks on
    // the stored e-mail cover that function too.
    s.storeCredentials = [st](std::string u, std::string p) { return storeSharedVpnLogin(*st, std::move(u), std::move(p)); };
    // Captures a copy of the shared pointer and not `this`, so a late call still reaches the
    // counter.
    s.invalidateTunnel = [calls = invalidations] { return countSharedInvalidation(calls); };
    return s;
  }
  // Lets the test read a task's result synchronously: the task is spawned, the main loop is pumped
  // until the result appears, and the result is moved out. The shared holder belongs to the
  // coroutine as well as to this function.
  template <typename T>
  T runToEnd(platform::Task<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    platform::spawn(keepSharedResult<T>(std::move(work), out));
    EXPECT_TRUE(uitest::pumpUntil([&] { return out->has_value(); }));
    return std::move(**out);
  }
  // Chosen over the template for Task<void>, because a non-template overload wins an equal match;
  // the template's body could not hold an optional of void.
  void runToEnd(platform::Task<void> work) {
    auto done = std::make_shared<bool>(false);
    platform::spawn(markSharedDone(std::move(work), done));
    EXPECT_TRUE(uitest::pumpUntil([&] { return *done; }));
  }
  // Shows the screen through the navigator, as a route. A username meant to be known must be
  // stored before this call, because the wait below ends only when the screen has finished
  // loading.
  void open() {
    platform::PageRoute route;
    route.settings.name = Shared::kRouteName;
    // The builder runs as part of the push and hands the pointer out through `screen`. The widget
    // is managed by GTK, so `screen` owns nothing and must not be used once the route is popped.
    route.builder = [this](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new Shared(*navigator, services()));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    // `screen` is tested first because it is still null until the builder has run.
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && !screen->loading(); }));
    uitest::settle();
  }
  platform::FormTextField* field(const char* name) { return uitest::findNamed<platform::FormTextField>(screen, name); }
  void fill(const std::string& current, const std::string& next, const std::string& confirmation) {
    field(Shared::kCurrentName)->setText(current);
    field(Shared::kNewName)->setText(next);
    field(Shared::kConfirmName)->setText(confirmation);
  }
  // Counts what reached the service, so zero proves that the form held the request back.
  std::size_t changeRequests() { return service.requests("POST", "/api/v1/vpn/credentials/change-password").size(); }

  test::FakeNelvoService service;
  std::shared_ptr<test::FakeVpnAccount> account = std::make_shared<test::FakeVpnAccount>();
  std::shared_ptr<int> invalidations = std::make_shared<int>(0);
  Shared* screen = nullptr;
};

// No username hint is saved here, while the three fields are filled correctly, so the missing
// username is the only thing that can stop the change.
TEST_F(SharedVpnCredentialsScreenTest, WithoutAStoredUsernameNothingIsSent) {
  open();
  EXPECT_EQ(uitest::findNamed(screen, Shared::kUsernamePanelName), nullptr);
  fill("old-pass-1", "new-pass-1", "new-pass-1");
  uitest::clickThroughServer(*uitest::findNamed(screen, Shared::kChangeName), *window);
  EXPECT_EQ(screen->errorText(), std::optional<std::string>("No VPN username is stored on this device."));
  screen->forgot();
  EXPECT_EQ(screen->errorText(), std::optional<std::string>("No VPN username is stored on this device."));
  // Gives a request started by mistake the chance to go out before the counts are checked.
  uitest::settle();
  EXPECT_EQ(changeRequests(), 0u);
  EXPECT_TRUE(service.requests("POST", "/api/v1/vpn/credentials/forgot-password").empty());
}

TEST_F(SharedVpnCredentialsScreenTest, RulesApplyToTheTextsAsTyped) {
  runToEnd(store().saveVpnUsernameHint(account->username));
  open();
  // Seven characters, one short of the minimum of eight.
  fill("", "1234567", "1234567");
  screen->submit();
  EXPECT_EQ(field(Shared::kCurrentName)->errorMessage(), "This field is required");
  EXPECT_EQ(field(Shared::kNewName)->errorMessage(), "At least 8 characters");
  // Eight spaces satisfy the length rule, which shows that the text is counted as typed and not
  // trimmed first.
  fill("x", "        ", "        ");
  screen->submit();
  EXPECT_EQ(field(Shared::kNewName)->errorMessage(), "");
  // The form passed its rules this time, so the submit has to end before the reset link is tried.
  EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->busy(); }));
  // The reset link works whatever the form holds.
  fill("", "", "x");
  screen->forgot();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->forgotBusy(); }));
  EXPECT_EQ(screen->successText(), std::optional<std::string>("If this profile has an email on file, a reset link was sent."));
}

TEST_F(SharedVpnCredentialsScreenTest, ASuccessIsStoredWithoutInventingAnEmail) {
  runToEnd(store().saveVpnUsernameHint(account->username));
  open();
  fill("old-pass-1", "new-pass-22", "new-pass-22");
  field(Shared::kConfirmName)->entry().grab_focus();
  uitest::pressKey(*window, GDK_KEY_Return);  // in the confirmation field: submits

  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->successText().has_value(); }))
      << screen->errorText().value_or("-") << " requests " << changeRequests();
  EXPECT_EQ(*screen->successText(), "VPN password updated.");
  EXPECT_NE(uitest::findNamed(screen, Shared::kSuccessName), nullptr);
  EXPECT_EQ(field(Shared::kCurrentName)->text(), "");
  EXPECT_EQ(field(Shared::kNewName)->text(), "");
  EXPECT_EQ(field(Shared::kConfirmName)->text(), "");
  EXPECT_EQ(runToEnd(store().getVpnPassword()), std::optional<std::string>("new-pass-22"));
  EXPECT_EQ(runToEnd(store().getVpnUsername()), std::optional<std::string>(account->username));
  // No e-mail was ever saved in this test; a username written in its place would show up here.
  EXPECT_EQ(runToEnd(store().getUserEmail()), std::nullopt);
  EXPECT_EQ(*invalidations, 1);
  // A stored e-mail stays as it is.
  runToEnd(store().saveUserEmail("owner@example.test"));
  // The first change succeeded, so its new password is now the current one.
  fill("new-pass-22", "new-pass-33", "new-pass-33");
  screen->submit();
  // Waits for the count to go from 1 to 2, since a success text could still be the one from the
  // first change.
  ASSERT_TRUE(uitest::pumpUntil([&] { return *invalidations == 2; }));
  EXPECT_EQ(runToEnd(store().getUserEmail()), std::optional<std::string>("owner@example.test"));
  EXPECT_EQ(runToEnd(store().getVpnPassword()), std::optional<std::string>("new-pass-33"));
}

// The form from the keyboard, with real key presses: a click into the
// current password, typing and Tab through the three fields to the change
// button (the eyes are not on the way), Shift+Tab back, and Enter in the
// confirmation sends what was typed.
TEST_F(SharedVpnCredentialsScreenTest, TheFormIsFilledWithTabAndSentWithEnter) {
  runToEnd(store().saveVpnUsernameHint(account->username));
  open();
  // Each stop pairs a field with the text typed into it; the walks visit them in this order and in
  // reverse.
  const std::vector<uitest::KeyStop> stops = {
      {Shared::kCurrentName, "old-pass-1"}, {Shared::kNewName, "new-pass-22"}, {Shared::kConfirmName, "new-pass-22"}};
  auto form = [&]() -> Gtk::Widget* { return screen; };
  uitest::walkForwards(*window, form, stops, Shared::kChangeName);
  uitest::walkBackwards(*window, form, stops, Shared::kChangeName);
  // The backward walk leaves the focus elsewhere, so the confirmation field takes it again before
  // Enter.
  field(Shared::kConfirmName)->entry().grab_focus();
  uitest::pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::pumpUntil([&] { return changeRequests() == 1; }));
  auto body = service.requests("POST", "/api/v1/vpn/credentials/change-password")[0].json();
  // Stops the test when the body is not JSON, as the lines below dereference it.
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["current_password"], "old-pass-1");
  EXPECT_EQ((*body)["password"], "new-pass-22");
  EXPECT_EQ((*body)["password_confirmation"], "new-pass-22");
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->successText().has_value(); }));
}

TEST_F(SharedVpnCredentialsScreenTest, ClosedBeforeTheAnswerTheChangeIsStillStored) {
  runToEnd(store().saveVpnUsernameHint(account->username));
  // The service's answer comes late.
  service.enqueue("POST", "/api/v1/vpn/credentials/change-password",
                  [] {
                    // Holding the answer back for 2000 ms leaves time to close the screen while
                    // the request is still open.
                    auto r = test::FakeResponse::json(200, {{"success", true}, {"message", "Password changed"}});
                    r.delayMs = 2000;
                    return r;
                  }());
  open();
  fill("old-pass-1", "late-pass-44", "late-pass-44");
  screen->submit();
  // The request must have arrived before the pop; otherwise the test would not cover closing in
  // mid-request.
  ASSERT_TRUE(uitest::pumpUntil([&] { return changeRequests() == 1; }));
  navigator->pop();
  // The popped page may already be destroyed, so the pointer is dropped.
  screen = nullptr;
  // With the screen closed, only the continuing change can raise this count.
  ASSERT_TRUE(uitest::pumpUntil([&] { return *invalidations == 1; }));
  EXPECT_EQ(runToEnd(store().getVpnPassword()), std::optional<std::string>("late-pass-44"));
}

}  // namespace
}  // namespace nelvo

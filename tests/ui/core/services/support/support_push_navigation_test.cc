// Opening a ticket from a link: at once with an account token, pending
// (the later link wins) until an account signs in, the sign-in page only
// with an owner session, and the event bus without a navigator.
#include "core/services/support/support_push_navigation.h"

#include <gtest/gtest.h>

#include "core/services/auth/auth_state_store.h"
#include "platform/async/spawn.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"

namespace nelvo {
namespace {

// A session restore that has nothing to do and completes as soon as it runs.
platform::Task<void> linkNoWait() { co_return; }

class SupportPushNavigationTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    // Starts signed out, so that a later commit of true is a real change of the account state.
    env.services().authState().commitAccount(false);
  }
  // The callbacks read the fixture's members each time they are called, so a test can change token
  // or ownerSession after the navigation object has been built.
  SupportPushNavigation::Dependencies deps(bool withNavigator = true) {
    SupportPushNavigation::Dependencies d;
    d.initialize = [this] {
      ++restores;
      return linkNoWait();
    };
    d.isAuthenticated = [this] { return token; };
    // An owner session counts as billing access but not as being authenticated; that gap is what
    // leads to the sign-in page.
    d.hasBillingAuth = [this] { return token || ownerSession; };
    d.authState = &env.services().authState();
    // Left unset, this sends the request to the event bus instead.
    if (withNavigator) d.rootNavigator = [this] { return navigator; };
    d.ticketPage = [this](const std::string& id) -> Gtk::Widget* {
      opened.push_back(id);
      auto* page = Gtk::manage(new Gtk::Label("ticket " + id));
      page->show();
      return page;
    };
    d.signInPage = [this]() -> Gtk::Widget* {
      ++signInPushed;
      auto* page = Gtk::manage(new Gtk::Label("sign in"));
      page->show();
      return page;
    };
    d.publish = [this](NavigationRequestEvent e) { published.push_back(e); };
    return d;
  }
  // Opens the ticket and pumps the loop until that task has ended. The flag is shared because a
  // failed wait returns from here while the task may still be running and set it later.
  void run(SupportPushNavigation& nav, const std::string& id) {
    auto done = std::make_shared<bool>(false);
    platform::spawn(markLinkDone(nav.openTicket(id), done));
    ASSERT_TRUE(uitest::pumpUntil([&] { return *done; }));
    uitest::settle();
  }
  // Takes both arguments by value, so the coroutine's frame keeps the task and the flag alive
  // while it waits.
  static platform::Task<void> markLinkDone(platform::Task<void> work, std::shared_ptr<bool> done) {
    co_await std::move(work);
    *done = true;
  }

  bool token = false;
  bool ownerSession = false;
  int restores = 0;
  int signInPushed = 0;
  std::vector<std::string> opened;
  std::vector<NavigationRequestEvent> published;
};

TEST_F(SupportPushNavigationTest, WithATokenTheTicketOpensAtOnce) {
  token = true;
  SupportPushNavigation nav(deps());
  // The blanks around the number are trimmed before it is used: the page receives "T-5".
  run(nav, " T-5 ");
  EXPECT_EQ(opened, std::vector<std::string>{"T-5"});
  EXPECT_EQ(navigator->currentRouteName(), "settings_support_detail");
  EXPECT_FALSE(nav.pendingTicketId());
  // The session restore has to be asked for at least once; how often is left open.
  EXPECT_GE(restores, 1);
}

TEST_F(SupportPushNavigationTest, WithoutATokenTheLaterTicketWaitsForAnAccount) {
  SupportPushNavigation nav(deps());
  run(nav, "T-1");
  EXPECT_EQ(signInPushed, 0);  // no owner session: no sign-in page
  // Only one ticket is kept waiting: "T-2" replaces "T-1", which is never opened.
  run(nav, "T-2");
  EXPECT_EQ(nav.pendingTicketId(), "T-2");
  EXPECT_TRUE(opened.empty());

  // A tunnel-only sign-in gives no token: it stays pending.
  env.services().authState().commitAccount(true);
  uitest::settle();
  EXPECT_TRUE(opened.empty());
  // Signs out again, so that the next sign-in is once more a change that listeners hear of.
  env.services().authState().commitAccount(false);
  uitest::settle();

  // Set before the commit, because the token is looked up in response to the account change.
  token = true;
  env.services().authState().commitAccount(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !opened.empty(); }));
  uitest::settle();
  EXPECT_EQ(opened, std::vector<std::string>{"T-2"});
  EXPECT_FALSE(nav.pendingTicketId());
  // The pending number was cleared when its page opened, so another round of signing out and in
  // must not open it again.
  env.services().authState().commitAccount(false);
  env.services().authState().commitAccount(true);
  uitest::settle();
  EXPECT_EQ(opened.size(), 1u);  // once
}

TEST_F(SupportPushNavigationTest, AnOwnerSessionIsOfferedTheSignInPage) {
  ownerSession = true;
  SupportPushNavigation nav(deps());
  run(nav, "T-1");
  EXPECT_EQ(signInPushed, 1);
  EXPECT_EQ(navigator->currentRouteName(), "auth_login");
  // The ticket keeps waiting while the sign-in page is up, ready to open after the sign-in.
  EXPECT_EQ(nav.pendingTicketId(), "T-1");
}

TEST_F(SupportPushNavigationTest, WithoutANavigatorTheRequestGoesOnTheBus) {
  token = true;
  SupportPushNavigation nav(deps(false));
  run(nav, "T-8");
  ASSERT_EQ(published.size(), 1u);
  // The event carries the same number under "ticket_id", and no page is made here.
  EXPECT_EQ(published[0].destination, "support_ticket");
  EXPECT_EQ(published[0].parameters["ticket_id"], "T-8");
  EXPECT_TRUE(opened.empty());
}

TEST_F(SupportPushNavigationTest, UnusableNumbersOpenNothing) {
  token = true;
  SupportPushNavigation nav(deps());
  // A parent-directory name, an empty number and one with a line break are refused even with a
  // token. They are dropped entirely: not opened, not published and not kept as pending.
  for (const char* id : {"..", "", "a\nb"}) run(nav, id);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(nav.pendingTicketId());
}

}  // namespace
}  // namespace nelvo

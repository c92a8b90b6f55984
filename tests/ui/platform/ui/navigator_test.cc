/*
 * Drives a navigator's stack of named routes and checks both its order and what each waiting push
 * receives. A push is a task that completes when its route leaves the stack, with the popped value
 * or an empty any. Waiters resume inside the call that ends their route, so most checks follow
 * directly without turning the main loop. The loop is turned for what comes later: popped pages
 * being destroyed, and waiters released after the navigator itself is destroyed.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <optional>
#include <string>

#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/navigator.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/platform/ui/navigator_fixture.h"

namespace nelvo::platform {
using nelvo::uitest::NavigatorTest;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

TEST_F(NavigatorTest, PushReturnsThePoppedResultAndTheRootCannotBePopped) {
  EXPECT_TRUE(nav->isCurrent("home"));
  EXPECT_FALSE(nav->canPop());
  EXPECT_FALSE(nav->pop(std::any(1)));  // the root stays

  auto details = pushAndWatch("details", std::string("de"));
  EXPECT_TRUE(nav->isCurrent("details"));
  EXPECT_FALSE(nav->isCurrent("home"));
  EXPECT_TRUE(nav->canPop());
  auto* shown = dynamic_cast<Gtk::Label*>(nav->currentPage());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->get_text(), "details:de");  // the route saw its arguments
  EXPECT_FALSE(details->has_value());

  // Taken before the pop, because currentPage() gives the page underneath afterwards.
  AliveToken detailsAlive = aliveTokenOf(*nav->currentPage());
  EXPECT_TRUE(nav->pop(std::any(42)));
  // No loop turn lies between the pop and this check: the waiting coroutine has already run by the
  // time pop() returns.
  ASSERT_TRUE(details->has_value());
  EXPECT_EQ(std::any_cast<int>(**details), 42);
  EXPECT_TRUE(nav->isCurrent("home"));
  // The popped page goes once its exit transition has run.
  EXPECT_TRUE(pumpUntil([&] { return detailsAlive.expired(); }));
}

TEST_F(NavigatorTest, ReplaceStackEndsEveryOldRouteWithoutAResult) {
  auto a = pushAndWatch("a");
  auto b = pushAndWatch("b");
  AliveToken bPage = aliveTokenOf(*nav->currentPage());
  nav->replaceStackNamed({"x", "y"});
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(nav->isCurrent("y"));
  ASSERT_TRUE(a->has_value());
  ASSERT_TRUE(b->has_value());
  // The first dereference reaches the optional, which is filled; the any inside it is empty, since
  // replacing the stack hands no value to the routes it ends.
  EXPECT_FALSE((*a)->has_value());
  EXPECT_FALSE((*b)->has_value());
  EXPECT_TRUE(pumpUntil([&] { return bPage.expired(); }));
  EXPECT_TRUE(nav->pop());
  EXPECT_TRUE(nav->isCurrent("x"));
  EXPECT_FALSE(nav->canPop());
}

TEST_F(NavigatorTest, PushReplacementAndPopUntilFirst) {
  auto settings = pushAndWatch("settings");
  auto out = std::make_shared<std::optional<std::any>>();
  // Awaited by hand because pushAndWatch only covers pushNamed. The any passed here goes to the
  // route being replaced, so "settings" ends with "replaced", while out watches the new "details"
  // route.
  spawn(NavigatorTest::await(nav->pushReplacementNamed("details", std::any(std::string("replaced"))), out));
  ASSERT_TRUE(settings->has_value());
  EXPECT_EQ(std::any_cast<std::string>(**settings), "replaced");
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home", "details"}));

  auto c = pushAndWatch("c");
  nav->popUntilFirst();
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home"}));
  EXPECT_TRUE(out->has_value());
  EXPECT_TRUE(c->has_value());
  // An unknown name throws from the call itself and leaves the stack as it was, with one route.
  EXPECT_THROW((void)nav->pushNamed("nowhere"), std::invalid_argument);
  EXPECT_EQ(nav->depth(), 1u);
}

TEST_F(NavigatorTest, WaiterThatPushesAgainSeesAConsistentStack) {
  // A page that, once its child route returns, opens the next one at once.
  auto next = std::make_shared<std::optional<std::any>>();
  // A static function keeps its parameters in the coroutine frame, so nav and next stay valid
  // across the co_await; a lambda's captures would be gone with the closure.
  struct Flow {
    static Task<void> run(Navigator* nav, std::shared_ptr<std::optional<std::any>> next) {
      co_await nav->pushNamed("a");
      spawn(NavigatorTest::await(nav->pushNamed("b"), next));
    }
  };
  spawn(Flow::run(nav, next));
  EXPECT_TRUE(nav->isCurrent("a"));
  // Popping "a" resumes run() inside this call, and it pushes "b" before pop() returns. The stack
  // must already be without "a" by then, giving home, b.
  nav->pop();
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home", "b"}));
  settle();
  EXPECT_TRUE(nav->isCurrent("b"));
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(nav->currentPage())->get_text(), "b");
}

TEST_F(NavigatorTest, NavigatorIsFoundFromPagesAndFromModals) {
  EXPECT_EQ(Navigator::maybeOf(*nav->currentPage()), nav);
  auto* inDialog = Gtk::manage(new Gtk::Button("ok"));
  overlay->openDialog(inDialog);
  EXPECT_EQ(Navigator::maybeOf(*inDialog), nav);
  EXPECT_EQ(Overlay::maybeOf(*inDialog), overlay);
  NavigatorKey key;
  EXPECT_EQ(key.currentState(), nullptr);
  nav->setKey(&key);
  EXPECT_EQ(key.currentState(), nav);
  // The key's context is the page on top, not the navigator widget.
  EXPECT_EQ(key.currentContext(), nav->currentPage());
  nav->setKey(nullptr);
  EXPECT_EQ(key.currentState(), nullptr);
}

TEST_F(NavigatorTest, DestroyedNavigatorEndsWaitingRoutesInALaterTurn) {
  auto details = pushAndWatch("details");
  auto sheet = overlay->openBottomSheet(Gtk::manage(new Gtk::Label("sheet")));
  auto sheetResult = std::make_shared<std::optional<std::any>>();
  spawn(NavigatorTest::await(sheet->result(), sheetResult));
  // Destroying the overlay takes the navigator inside it along, while a route and a bottom sheet
  // both still have a waiter.
  gtk_widget_destroy(GTK_WIDGET(overlay->gobj()));
  EXPECT_FALSE(details->has_value());  // not from inside the destructor
  EXPECT_TRUE(pumpUntil([&] { return details->has_value() && sheetResult->has_value(); }));
  EXPECT_FALSE((*details)->has_value());
  EXPECT_FALSE((*sheetResult)->has_value());
}

}  // namespace

}  // namespace nelvo::platform

/*
 * Exercises a route stack, and the modal, snack bar and gate layers above it, inside a real GTK
 * window. The fixture registers routes whose pages are labels, wraps the navigator in an overlay
 * and pushes home, so a test starts with a stack of depth one. Results travel through coroutines:
 * a helper spawns a task that awaits a push or a modal and writes the outcome into a shared
 * optional, which the test reads later. Results are often expected as soon as the closing call
 * returns, while exit transitions need the main loop to be pumped.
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
#include "platform/ui/overlay.h"
#include "ui_test_support.h"

using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

// The text becomes both the label's content and its widget name. Gtk::manage leaves ownership to
// the container that takes the label, so a caller must not delete the returned pointer.
Gtk::Widget* page(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name(text);
  return label;
}

class NavigatorTest : public nelvo::uitest::WindowFixture {
 protected:
  // The order matters: the base class supplies the window, and the routes must be registered
  // before home is pushed, because pushing an unregistered name throws std::invalid_argument.
  void SetUp() override {
    WindowFixture::SetUp();
    nav = Gtk::manage(new Navigator());
    for (const char* name : {"home", "details", "settings", "a", "b", "c", "x", "y"})
      nav->addRoute(name, [](const RouteSettings& s) {
        std::string text = s.name;
        // any_cast on a pointer yields null instead of throwing when the arguments are empty or
        // hold another type. Pushing details with std::string("de") therefore shows "details:de",
        // and pushing it bare shows "details". A plain string literal would be stored as const
        // char* and ignored, so callers must wrap it in std::string.
        if (auto* arg = std::any_cast<std::string>(&s.arguments)) text += ":" + *arg;
        return page(text);
      });
    overlay = Gtk::manage(new Overlay(nav));
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
  }
  // Records the result a push ends with.
  static Task<void> await(Task<std::any> push, std::shared_ptr<std::optional<std::any>> out) {
    *out = co_await std::move(push);
  }
  // The result has two levels. The optional stays empty while the route is open and is filled when
  // the push ends; the any inside it is empty when the route ended without a result. The slot is
  // shared, so the coroutine can still write to it after the test has dropped its own pointer.
  // Tests rely on the route being current as soon as this returns, without pumping.
  std::shared_ptr<std::optional<std::any>> pushAndWatch(const std::string& name, std::any args = {}) {
    auto out = std::make_shared<std::optional<std::any>>();
    spawn(await(nav->pushNamed(name, std::move(args)), out));
    return out;
  }
  // Both are managed widgets owned by the window's widget tree, so these pointers must not be used
  // once that tree has been destroyed.
  Navigator* nav = nullptr;
  Overlay* overlay = nullptr;
};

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

  // The token is taken before the pop because currentPage() names a different widget afterwards.
  // It lets the test watch the old page disappear without dereferencing it.
  AliveToken detailsAlive = aliveTokenOf(*nav->currentPage());
  EXPECT_TRUE(nav->pop(std::any(42)));
  ASSERT_TRUE(details->has_value());
  // The first dereference goes through the shared pointer, the second through the optional.
  // any_cast needs the exact type given to pop(): 42 was stored as int, so asking for long would
  // throw std::bad_any_cast.
  EXPECT_EQ(std::any_cast<int>(**details), 42);
  EXPECT_TRUE(nav->isCurrent("home"));
  // The popped page goes once its exit transition has run.
  EXPECT_TRUE(pumpUntil([&] { return detailsAlive.expired(); }));
}

TEST_F(NavigatorTest, ReplaceStackEndsEveryOldRouteWithoutAResult) {
  auto a = pushAndWatch("a");
  auto b = pushAndWatch("b");
  AliveToken bPage = aliveTokenOf(*nav->currentPage());
  // The stack home, a, b becomes x, y, with the last name on top. The waiters for a and b must
  // have ended by the time this call returns, since they are checked without pumping.
  nav->replaceStackNamed({"x", "y"});
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(nav->isCurrent("y"));
  ASSERT_TRUE(a->has_value());
  ASSERT_TRUE(b->has_value());
  // Here has_value() is asked of the inner any, not of the optional: the push has ended, but it
  // carries nothing.
  EXPECT_FALSE((*a)->has_value());
  EXPECT_FALSE((*b)->has_value());
  EXPECT_TRUE(pumpUntil([&] { return bPage.expired(); }));
  // Popping y leaves x alone as the new root, which cannot be popped, just as home could not
  // before.
  EXPECT_TRUE(nav->pop());
  EXPECT_TRUE(nav->isCurrent("x"));
  EXPECT_FALSE(nav->canPop());
}

TEST_F(NavigatorTest, PushReplacementAndPopUntilFirst) {
  auto settings = pushAndWatch("settings");
  auto out = std::make_shared<std::optional<std::any>>();
  // The second argument is the result for the route being replaced, not an argument for the new
  // page. The waiter on settings receives "replaced", while out waits for the new details route.
  spawn(NavigatorTest::await(nav->pushReplacementNamed("details", std::any(std::string("replaced"))), out));
  ASSERT_TRUE(settings->has_value());
  EXPECT_EQ(std::any_cast<std::string>(**settings), "replaced");
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home", "details"}));

  auto c = pushAndWatch("c");
  // Both details and c are closed by this one call, which is why both slots must be filled
  // although neither was popped by name.
  nav->popUntilFirst();
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home"}));
  EXPECT_TRUE(out->has_value());
  EXPECT_TRUE(c->has_value());
  // A rejected name must leave the stack as it was, so the depth is still 1 after the throw.
  EXPECT_THROW((void)nav->pushNamed("nowhere"), std::invalid_argument);
  EXPECT_EQ(nav->depth(), 1u);
}

TEST_F(NavigatorTest, WaiterThatPushesAgainSeesAConsistentStack) {
  // A page that, once its child route returns, opens the next one at once.
  auto next = std::make_shared<std::optional<std::any>>();
  struct Flow {
    // Parameters are copied into the coroutine frame, so nav and next stay valid across the
    // co_await. Captures of a temporary lambda would not.
    static Task<void> run(Navigator* nav, std::shared_ptr<std::optional<std::any>> next) {
      co_await nav->pushNamed("a");
      spawn(NavigatorTest::await(nav->pushNamed("b"), next));
    }
  };
  spawn(Flow::run(nav, next));
  EXPECT_TRUE(nav->isCurrent("a"));
  // Completing this pop resumes the coroutine above, which pushes b before the next line runs. The
  // route a must already be off the stack when its waiter resumes; otherwise b would land on top
  // of a, or be taken away in its place.
  nav->pop();
  EXPECT_EQ(nav->routeNames(), (std::vector<std::string>{"home", "b"}));
  settle();
  EXPECT_TRUE(nav->isCurrent("b"));
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(nav->currentPage())->get_text(), "b");
}

TEST_F(NavigatorTest, NavigatorIsFoundFromPagesAndFromModals) {
  EXPECT_EQ(Navigator::maybeOf(*nav->currentPage()), nav);
  auto* inDialog = Gtk::manage(new Gtk::Button("ok"));
  // The button lives in a modal rather than in a route's page, yet the lookup from it must still
  // reach both the navigator and the overlay.
  overlay->openDialog(inDialog);
  EXPECT_EQ(Navigator::maybeOf(*inDialog), nav);
  EXPECT_EQ(Overlay::maybeOf(*inDialog), overlay);
  NavigatorKey key;
  EXPECT_EQ(key.currentState(), nullptr);
  nav->setKey(&key);
  EXPECT_EQ(key.currentState(), nav);
  EXPECT_EQ(key.currentContext(), nav->currentPage());
  // The key is a local and the navigator outlives it, so it is detached before the test body ends.
  nav->setKey(nullptr);
  EXPECT_EQ(key.currentState(), nullptr);
}

TEST_F(NavigatorTest, DestroyedNavigatorEndsWaitingRoutesInALaterTurn) {
  auto details = pushAndWatch("details");
  auto sheet = overlay->openBottomSheet(Gtk::manage(new Gtk::Label("sheet")));
  auto sheetResult = std::make_shared<std::optional<std::any>>();
  spawn(NavigatorTest::await(sheet->result(), sheetResult));
  // Destroying the overlay takes the navigator inside it along. From here on nav and overlay must
  // not be touched, so the remaining checks read the shared slots.
  gtk_widget_destroy(GTK_WIDGET(overlay->gobj()));
  EXPECT_FALSE(details->has_value());  // not from inside the destructor
  EXPECT_TRUE(pumpUntil([&] { return details->has_value() && sheetResult->has_value(); }));
  EXPECT_FALSE((*details)->has_value());
  EXPECT_FALSE((*sheetResult)->has_value());
}

using OverlayTest = NavigatorTest;

// Plays the same part for a modal's task as await does for a push. Both parameters are taken by
// value, so they live as long as the coroutine does.
Task<void> watchModal(Task<std::any> modal, std::shared_ptr<std::optional<std::any>> out) {
  *out = co_await std::move(modal);
}

TEST_F(OverlayTest, TapOnTheBarrierClosesADismissibleSheet) {
  ModalOptions options;
  options.barrierColor = Color(0xFF001133u);
  options.barrierOpacity = 0.3;
  auto* content = Gtk::manage(new Gtk::Label("sheet"));
  auto sheet = overlay->openBottomSheet(content, options);
  auto out = std::make_shared<std::optional<std::any>>();
  spawn(watchModal(sheet->result(), out));
  settle();
  EXPECT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(sheet->kind(), ModalKind::kBottomSheet);
  // The sheet sits at the bottom edge.
  int x = 0, y = 0;
  // GTK reports a height of 1 for a widget that has not been laid out, so a larger value means the
  // position below is real.
  pumpUntil([&] { return content->get_allocated_height() > 1; });
  // Passing the content's own height as the y offset makes y its bottom edge in window
  // coordinates, not its top.
  content->translate_coordinates(*window, 0, content->get_allocated_height(), x, y);
  EXPECT_GT(y, 700);

  AliveToken contentAlive = aliveTokenOf(*content);
  // The point (10, 100) is near the top left corner, far above the sheet, so the press lands on
  // the barrier.
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_TRUE(pumpUntil([&] { return out->has_value(); }));
  EXPECT_FALSE(sheet->isOpen());
  EXPECT_FALSE((*out)->has_value());  // closed by the barrier: no result
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_TRUE(pumpUntil([&] { return contentAlive.expired(); }));
}

TEST_F(OverlayTest, NonDismissibleDialogStaysUntilItClosesItself) {
  ModalOptions options;
  options.dismissible = false;
  auto* button = Gtk::manage(new Gtk::Button("Confirm"));
  auto dialog = overlay->openDialog(button, options);
  auto out = std::make_shared<std::optional<std::any>>();
  spawn(watchModal(dialog->result(), out));
  settle();
  nelvo::uitest::clickWindowAt(*window, 10, 100);  // on the barrier, away from the dialog
  settle();
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(overlay->openModalCount(), 1u);
  // The page below did not get the press either: the navigator still shows home.
  EXPECT_TRUE(nav->isCurrent("home"));

  // The modal is found from a widget inside it, so content can close its own dialog without
  // holding the handle. The result has reached the waiter by the time this returns.
  EXPECT_TRUE(Overlay::closeModalOf(*button, std::any(std::string("confirmed"))));
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(std::any_cast<std::string>(**out), "confirmed");
  EXPECT_FALSE(Overlay::closeModalOf(*button));  // already closed
}

TEST_F(OverlayTest, ModalsStackAndCloseTopFirst) {
  auto first = overlay->openDialog(Gtk::manage(new Gtk::Label("one")));
  auto second = overlay->openBottomSheet(Gtk::manage(new Gtk::Label("two")));
  EXPECT_EQ(overlay->topModal(), second);
  EXPECT_TRUE(overlay->closeTopModal(std::any(2)));
  EXPECT_FALSE(second->isOpen());
  EXPECT_TRUE(first->isOpen());
  // The lower dialog is closed through its handle, which leaves nothing open, so the next
  // closeTopModal() has to return false.
  first->close(std::any(1));
  EXPECT_FALSE(overlay->closeTopModal());
}

TEST_F(OverlayTest, SnackBarsExpireOnTheClockOneAfterAnother) {
  // The virtual clock is installed before a snack bar is shown, so the display timer runs on it
  // and moves when advance() is called: 3999 ms leaves the first bar open, and 1 ms more reaches
  // its 4000 ms.
  ScopedVirtualClock clock;
  SnackBarOptions first;
  first.message = "Saved";
  first.kind = SnackBarKind::kSuccess;
  first.duration = std::chrono::milliseconds(4000);
  SnackBarOptions second;
  second.message = "Second";
  second.background = Color(0xFF123456u);
  auto a = overlay->showSnackBar(first);
  auto b = overlay->showSnackBar(second);
  EXPECT_TRUE(a->isShown());
  EXPECT_FALSE(b->isShown());  // queued behind the first
  EXPECT_TRUE(a->widget()->get_style_context()->has_class("success"));

  clock->advance(std::chrono::milliseconds(3999));
  EXPECT_FALSE(a->isClosed());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(a->isClosed());
  auto reason = std::make_shared<std::optional<SnackBarClosedReason>>();
  struct Watch {
    static Task<void> run(Task<SnackBarClosedReason> t, std::shared_ptr<std::optional<SnackBarClosedReason>> out) {
      *out = co_await std::move(t);
    }
  };
  spawn(Watch::run(a->closed(), reason));
  // The wait starts after the bar has closed and must still deliver the reason. Falling back to
  // kHidden makes a missing reason fail the comparison instead of passing unnoticed.
  EXPECT_EQ(reason->value_or(SnackBarClosedReason::kHidden), SnackBarClosedReason::kTimeout);
  // The next one comes up once the first has slid away.
  EXPECT_TRUE(pumpUntil([&] { return b->isShown() || b->isClosed(); }));
  // Pumping may stop with the second bar on screen or already closed, so both outcomes are
  // accepted; in the second case there is no current bar.
  EXPECT_EQ(overlay->currentSnackBar(), b->isClosed() ? nullptr : b);
  overlay->removeCurrentSnackBar();
  EXPECT_TRUE(b->isClosed());
}

TEST_F(OverlayTest, GateBlocksEverythingBelowIt) {
  auto* gate = Gtk::manage(new Gtk::Label("Update required"));
  overlay->setGate(gate);
  settle();
  // A dialog opened later still stays under the gate.
  auto dialog = overlay->openDialog(Gtk::manage(new Gtk::Label("under")));
  settle();
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_TRUE(dialog->isOpen());  // the barrier below never saw the press
  EXPECT_EQ(overlay->gate(), gate);
  AliveToken gateAlive = aliveTokenOf(*gate);
  overlay->clearGate();
  // The gate's widget is gone as soon as clearGate() returns, unlike a popped page or a closed
  // sheet, whose end is awaited by pumping.
  EXPECT_TRUE(gateAlive.expired());
  EXPECT_EQ(overlay->gate(), nullptr);
  // Without the gate the same press reaches the barrier and closes the dialog.
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_FALSE(dialog->isOpen());
}

}  // namespace

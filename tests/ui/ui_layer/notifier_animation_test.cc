/*
 * Checks the notification, animation and widget-lifetime helpers of the UI layer: listener
 * handles, parts that rebuild on notification, frame-driven animations, post-frame callbacks and
 * alive tokens. Several tests destroy the widget a helper is bound to and then trigger the helper
 * again, expecting that nothing reaches the freed object. Notification and coroutine resumption
 * are checked immediately after the call that causes them, while work tied to the frame clock
 * needs a shown window and a running main loop.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/notifier_builder.h"
#include "ui_test_support.h"

using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

TEST(ChangeNotifierTest, ListenersFollowTheirHandles) {
  ChangeNotifier notifier;
  std::vector<int> calls;
  auto first = notifier.addListener([&] { calls.push_back(1); });
  ListenerHandle second;
  {
    auto temp = notifier.addListener([&] { calls.push_back(2); });
    // The registration moves with the handle. temp is destroyed at the closing brace and must not
    // unregister listener 2, so the next round still records 1, 2.
    second = std::move(temp);
  }
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  second.reset();
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
  // A listener that removes a later one in the same round stops it at once.
  calls.clear();
  ListenerHandle third;
  // The remover is registered before the listener it removes, and listeners run in registration
  // order, so third is reset before its turn comes. The first listener is still registered, which
  // leaves exactly {1}.
  auto remover = notifier.addListener([&] { third.reset(); });
  third = notifier.addListener([&] { calls.push_back(3); });
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1}));
  // A handle that outlives its notifier is harmless.
  auto orphan = std::make_unique<ChangeNotifier>();
  auto handle = orphan->addListener([] {});
  orphan.reset();
  handle.reset();
}

TEST_F(UiLayerTest, NotifierRebuildsItsPartAndDropsTheOldOne) {
  ChangeNotifier store;
  int value = 1;
  // The factory captures value by reference and reads it when it builds. Changing value has no
  // visible effect until the store notifies.
  auto* builder = makeNotifierBuilder(store, [&] { return Gtk::manage(new Gtk::Label(std::to_string(value))); });
  window->add(*builder);
  showWindow();
  auto* firstChild = dynamic_cast<Gtk::Label*>(builder->child());
  ASSERT_NE(firstChild, nullptr);
  EXPECT_EQ(firstChild->get_text(), "1");
  AliveToken firstAlive = aliveTokenOf(*firstChild);

  value = 2;
  store.notifyListeners();
  // The first build happened before any notification and one notification added another, hence 2.
  // The old label must already be gone at this point, without pumping.
  EXPECT_EQ(builder->buildCount(), 2);
  EXPECT_TRUE(firstAlive.expired());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(builder->child())->get_text(), "2");

  // Once the builder is gone the store has nobody left to call.
  gtk_widget_destroy(GTK_WIDGET(builder->gobj()));
  EXPECT_FALSE(store.hasListeners());
  store.notifyListeners();
}

TEST_F(UiLayerTest, ListenWhileAliveEndsWithTheWidget) {
  ChangeNotifier store;
  auto* label = Gtk::manage(new Gtk::Label("x"));
  window->add(*label);
  int calls = 0;
  // There is no handle to keep here: the registration lasts as long as the label, and destroying
  // the label must remove it from the store.
  listenWhileAlive(*label, store, [&] { ++calls; });
  store.notifyListeners();
  EXPECT_EQ(calls, 1);
  gtk_widget_destroy(GTK_WIDGET(label->gobj()));
  store.notifyListeners();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(store.hasListeners());
}

TEST_F(UiLayerTest, AnimationReachesItsEndValueOnTheFrameClock) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  AnimationController controller(*area, Millis(200));
  controller.setCurve(Curve::kEaseOutCubic);
  std::vector<double> seen;
  std::vector<AnimationStatus> statuses;
  // The handles stay in named variables because dropping one would unregister its listener in the
  // middle of the animation.
  auto values = controller.addListener([&] { seen.push_back(controller.value()); });
  auto states = controller.addStatusListener([&](AnimationStatus s) { statuses.push_back(s); });
  const gint64 start = g_get_monotonic_time();
  controller.forward();
  EXPECT_TRUE(controller.isAnimating());
  runTask(controller.finished(), Millis(5000));
  const double tookMs = (g_get_monotonic_time() - start) / 1000.0;
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kCompleted);
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_GE(seen.size(), 3u);  // several frames, not one jump
  // The floor is 150 ms for a 200 ms animation, which leaves 50 ms of slack for frame timing while
  // still ruling out a jump to the end.
  EXPECT_GE(tookMs, 150.0);
  // This holds because the ease-out cubic curve never runs backwards. An overshooting curve such
  // as kElasticOut would pass 1.0 and come back, and would fail here.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(statuses, (std::vector<AnimationStatus>{AnimationStatus::kForward, AnimationStatus::kCompleted}));

  // Running backwards from 1.0 ends at 0.0, and that end is reported as kDismissed, not
  // kCompleted.
  controller.reverse();
  runTask(controller.finished(), Millis(5000));
  EXPECT_DOUBLE_EQ(controller.value(), 0.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kDismissed);
}

TEST_F(UiLayerTest, AnimationStopsWhenItsWidgetGoesAway) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  AnimationController controller(*area, Millis(10000));
  controller.repeat(true);
  // Waiting for a value above zero shows that ticks really arrive before the widget is taken away.
  pumpUntil([&] { return controller.value() > 0; });
  EXPECT_TRUE(controller.isAnimating());
  auto ended = std::make_shared<bool>(false);
  struct Wait {
    static Task<void> run(Task<void> t, std::shared_ptr<bool> ended) {
      co_await std::move(t);
      *ended = true;
    }
  };
  // A repeating animation does not finish by itself, so this wait can end through the widget's
  // destruction alone. The flag is checked without pumping, so the waiter must be resumed during
  // the destroy call.
  spawn(Wait::run(controller.finished(), ended));
  gtk_widget_destroy(GTK_WIDGET(area->gobj()));
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_FALSE(controller.hostAlive());
  EXPECT_TRUE(*ended);
  const double frozen = controller.value();
  settle();
  EXPECT_EQ(controller.value(), frozen);
  controller.forward();  // no host: jumps to the end instead of ticking
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
}

TEST(CurveTest, CurvesStartAndEndInPlace) {
  for (Curve c : {Curve::kLinear, Curve::kEaseIn, Curve::kEaseOut, Curve::kEaseInOut, Curve::kEaseOutCubic,
                  Curve::kElasticOut}) {
    EXPECT_DOUBLE_EQ(transformCurve(c, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(transformCurve(c, 1.0), 1.0);
  }
  EXPECT_NEAR(transformCurve(Curve::kEaseInOut, 0.5), 0.5, 1e-6);
  // At 0.3 a linear curve would give 0.3. Easing out starts fast and is ahead of that, while
  // easing in starts slowly and is behind it.
  EXPECT_GT(transformCurve(Curve::kEaseOut, 0.3), 0.3);
  EXPECT_LT(transformCurve(Curve::kEaseIn, 0.3), 0.3);
  EXPECT_GT(transformCurve(Curve::kElasticOut, 0.2), 1.0);  // overshoots
}

TEST_F(UiLayerTest, PostFrameCallbackRunsAfterPaintAndIsDroppedWithItsWidget) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* kept = Gtk::manage(new Gtk::Label("kept"));
  auto* gone = Gtk::manage(new Gtk::Label("gone"));
  box->pack_start(*kept);
  box->pack_start(*gone);
  window->add(*box);
  showWindow();
  bool ranKept = false, ranGone = false;
  int widthAtCallback = 0;
  addPostFrameCallback(*kept, [&] {
    ranKept = true;
    widthAtCallback = kept->get_allocated_width();
  });
  addPostFrameCallback(*gone, [&] { ranGone = true; });
  // The widget goes before the main loop has run again, so its callback is still pending and has
  // to be discarded. The extra settle() after the first callback gives a wrongly kept one the
  // chance to show itself.
  gtk_widget_destroy(GTK_WIDGET(gone->gobj()));
  EXPECT_TRUE(pumpUntil([&] { return ranKept; }));
  EXPECT_GT(widthAtCallback, 1);  // laid out by then
  settle();
  EXPECT_FALSE(ranGone);
  runTask(endOfFrame(*kept), Millis(5000));

  int ticks = 0;
  // The return value decides whether ticking goes on: ticks 1 and 2 return true, tick 3 returns
  // false. The settle() below would expose a fourth tick.
  TickCallback tick(*kept, [&](std::int64_t) { return ++ticks < 3; });
  pumpUntil([&] { return ticks >= 3; });
  settle();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(tick.active());
}

// A widget's coroutine that waits on something slow, then writes to its label.
Task<void> slowLabelUpdate(Gtk::Label* label, AliveToken alive, Completer<std::string> answer,
                           std::shared_ptr<int> touched, std::shared_ptr<int> skipped) {
  std::string text = co_await answer.wait();
  // The check must come after the co_await and before the label is used, since the label may have
  // been freed during the wait. The counters are shared pointers, so they can be written in either
  // case.
  if (alive.expired()) {
    ++*skipped;
    co_return;
  }
  label->set_text(text);
  ++*touched;
}

TEST_F(UiLayerTest, WidgetDestroyedWhileItsCoroutineWaitsIsNotTouched) {
  auto* label = Gtk::manage(new Gtk::Label("before"));
  window->add(*label);
  showWindow();
  Completer<std::string> answer;
  auto touched = std::make_shared<int>(0), skipped = std::make_shared<int>(0);
  // The token is taken while the label still exists. The completer is passed by value and its
  // copies share one state, so completing answer below resumes this coroutine.
  spawn(slowLabelUpdate(label, aliveTokenOf(*label), answer, touched, skipped));
  gtk_widget_destroy(GTK_WIDGET(label->gobj()));  // frees the label and its wrapper
  answer.complete(std::string("after"));
  EXPECT_EQ(*touched, 0);
  EXPECT_EQ(*skipped, 1);

  // The same coroutine on a living widget does its work.
  auto* other = Gtk::manage(new Gtk::Label("before"));
  // A window holds a single child. The destroyed label has left that place free, so a second one
  // can be added.
  window->add(*other);
  Completer<std::string> answer2;
  spawn(slowLabelUpdate(other, aliveTokenOf(*other), answer2, touched, skipped));
  answer2.complete(std::string("after"));
  EXPECT_EQ(*touched, 1);
  EXPECT_EQ(other->get_text(), "after");

  // A scope gives the same kind of token without a widget; resetting the scope expires the tokens
  // taken from it.
  AliveScope scope;
  AliveToken token = scope.token();
  EXPECT_FALSE(token.expired());
  scope.reset();
  EXPECT_TRUE(token.expired());
}

TEST_F(UiLayerTest, ShowingTheWindowAgainSignalsResumed) {
  AppLifecycle::instance().attachWindow(window->gobj());
  int resumed = 0;
  // The notifier belongs to a process-wide instance and the lambda refers to a local counter. The
  // handle unregisters it when the test ends, so no later signal can reach a dead variable.
  auto handle = AppLifecycle::instance().resumed().addListener([&] { ++resumed; });
  showWindow();
  EXPECT_TRUE(pumpUntil([&] { return resumed >= 1; }));
  window->hide();
  settle();
  // Showing the window may already have signalled more than once, so the comparison is against the
  // count at this moment, not a fixed number.
  const int before = resumed;
  window->show();  // back from the tray
  EXPECT_TRUE(pumpUntil([&] { return resumed > before; }));
}

}  // namespace

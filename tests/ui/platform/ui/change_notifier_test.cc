/*
 * Checks how long listeners last: a plain listener follows the handle returned for it, and one
 * added with listenWhileAlive follows a widget.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/ui/change_notifier.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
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
    // The inner handle is destroyed at the end of this block, after its listener was moved out,
    // and that must not remove the listener.
    auto temp = notifier.addListener([&] { calls.push_back(2); });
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
  // The remover captures the handle by reference, as it is filled only on the next line. Listeners
  // run in the order they were added, so the removal comes before the third one's turn.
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
TEST_F(UiLayerTest, ListenWhileAliveEndsWithTheWidget) {
  ChangeNotifier store;
  auto* label = Gtk::manage(new Gtk::Label("x"));
  window->add(*label);
  int calls = 0;
  listenWhileAlive(*label, store, [&] { ++calls; });
  store.notifyListeners();
  EXPECT_EQ(calls, 1);
  gtk_widget_destroy(GTK_WIDGET(label->gobj()));
  store.notifyListeners();
  EXPECT_EQ(calls, 1);
  // The listener is really removed, not just skipped, so a long-lived store does not collect
  // entries of dead widgets.
  EXPECT_FALSE(store.hasListeners());
}

}  // namespace

}  // namespace nelvo::platform

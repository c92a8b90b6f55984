#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/run.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/frame_callbacks.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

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
  gtk_widget_destroy(GTK_WIDGET(gone->gobj()));
  EXPECT_TRUE(pumpUntil([&] { return ranKept; }));
  EXPECT_GT(widthAtCallback, 1);  // laid out by then
  settle();
  EXPECT_FALSE(ranGone);
  runTask(endOfFrame(*kept), Millis(30000));

  int ticks = 0;
  TickCallback tick(*kept, [&](std::int64_t) { return ++ticks < 3; });
  pumpUntil([&] { return ticks >= 3; });
  settle();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(tick.active());
}

// Callbacks added before one frame run after it in the order they were
// added, on one widget and across widgets of the window; one added by a
// callback waits for the next frame.
TEST_F(UiLayerTest, PostFrameCallbacksOfOneFrameRunInTheOrderTheyWereAdded) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* first = Gtk::manage(new Gtk::Label("first"));
  auto* second = Gtk::manage(new Gtk::Label("second"));
  box->pack_start(*first);
  box->pack_start(*second);
  window->add(*box);
  showWindow();
  runTask(endOfFrame(*first), Millis(30000));

  std::vector<std::string> ran;
  auto note = [&ran](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  addPostFrameCallback(*first, note("a"));
  addPostFrameCallback(*first, note("b"));
  addPostFrameCallback(*second, note("c"));
  addPostFrameCallback(*first, [&ran, first, note] {
    ran.push_back("d");
    addPostFrameCallback(*first, note("later"));
  });
  addPostFrameCallback(*second, note("e"));
  window->queue_draw();
  ASSERT_TRUE(pumpUntil([&] { return ran.size() >= 5; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  window->queue_draw();
  ASSERT_TRUE(pumpUntil([&] { return ran.size() >= 6; }));
  EXPECT_EQ(ran.back(), "later");
}

// A handle dropped while its widget is finalised, the way an animation lets
// go of its widget from the widget's destroy handler: the state GTK still
// holds is freed once, by GTK, and the tick never runs again.
TEST_F(UiLayerTest, ATickHandleDroppedWhileItsWidgetIsFinalisedFreesTheStateOnce) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  window->add(*box);
  showWindow();
  const std::size_t before = TickCallback::liveStatesForTesting();
  auto* label = new Gtk::Label("ticking");
  box->pack_start(*label);
  label->show();
  auto handle = std::make_shared<TickCallback>(*label, [](std::int64_t) { return true; });
  onWidgetDestroyed(*label, [handle] { *handle = TickCallback(); });
  EXPECT_EQ(TickCallback::liveStatesForTesting(), before + 1);
  box->remove(*label);
  delete label;  // the last reference: weak references clear before the destroy handlers run
  settle();
  EXPECT_EQ(TickCallback::liveStatesForTesting(), before);
}

}  // namespace

}  // namespace nelvo::platform

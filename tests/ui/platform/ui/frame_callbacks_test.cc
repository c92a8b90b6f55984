#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/async/run.h"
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

}  // namespace

}  // namespace nelvo::platform

/*
 * Checks the frame that DesktopLayout draws around the application in an undecorated window: where
 * the strip and its buttons sit, what a click on them asks of the window manager, how the frame
 * repaints in parts, and how the buttons react to hovering. Tests choose the window manager they
 * pass to build(): a fake that counts calls, the GTK one where a real close request matters, or
 * none where appearance alone is checked. build() also shows the window, so sizes and positions
 * can be read after it.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/run.h"
#include "platform/plugins/gtk_window_manager.h"
#include "tests/fakes/plugins/fake_window_manager.h"
#include "ui/widgets/desktop_layout.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

class WindowFrameTest : public nelvo::uitest::WindowFixture {
 protected:
  // The system's decorations are switched off before the window is shown, so the layout's strip is
  // the only title bar. wm may be null. The label and the layout are managed, so their GTK
  // containers own them and the pointers kept here are just for looking.
  void build(std::shared_ptr<WindowManager> wm) {
    window->set_decorated(false);
    app = Gtk::manage(new Gtk::Label("app"));
    layout = Gtk::manage(new DesktopLayout(app, std::move(wm)));
    window->add(*layout);
    showWindow();
  }
  Gtk::Label* app = nullptr;
  DesktopLayout* layout = nullptr;
};

TEST_F(WindowFrameTest, StripDragsTheWindowButButtonsDoNot) {
  auto wm = std::make_shared<nelvo::testing::FakeWindowManager>();
  build(wm);
  // The application sits below the 32-pixel strip; the buttons 8 px from the top and right.
  int ax = 0, ay = 0;
  app->translate_coordinates(*window, 0, 0, ax, ay);
  EXPECT_EQ(ay, DesktopLayout::kTitleBarHeight);
  int bx = 0, by = 0;
  layout->closeButton()->translate_coordinates(*window, 0, 0, bx, by);
  EXPECT_EQ(by, 8);
  // The button is 18 px wide and ends 8 px from the right edge: in a window 420 wide it starts at
  // 394. The minimize button ends 4 px before it and so starts at 372.
  EXPECT_EQ(bx + 18, window->get_allocated_width() - 8);
  int mx = 0, my = 0;
  layout->minimizeButton()->translate_coordinates(*window, 0, 0, mx, my);
  EXPECT_EQ(mx + 18 + 4, bx);

  nelvo::uitest::clickThroughServer(*layout->minimizeButton(), *window);
  EXPECT_EQ(wm->count("minimize"), 1);
  // The buttons lie on the draggable strip, so a press on one must not also reach the strip;
  // otherwise the window would start moving under the click.
  EXPECT_EQ(wm->count("startDragging"), 0);

  nelvo::uitest::clickWindowAt(*window, 100, 16);  // on the strip, away from the buttons
  EXPECT_EQ(wm->count("startDragging"), 1);
  EXPECT_EQ(wm->count("minimize"), 1);

  nelvo::uitest::clickWindowAt(*window, 100, 200);  // in the application: no drag
  EXPECT_EQ(wm->count("startDragging"), 1);
}

TEST_F(WindowFrameTest, APartOfTheFrameRepaintedAloneLooksAsInTheWholeFrame) {
  build(std::make_shared<nelvo::testing::FakeWindowManager>());
  const int w = layout->get_allocated_width(), h = layout->get_allocated_height();
  // Draws the layout into an image of full size, clipped to the area as GTK does for a partial
  // repaint. Since both images have the same size, a pixel has the same position in each.
  auto render = [&](const Gdk::Rectangle& area) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    auto cr = Cairo::Context::create(surface);
    cr->rectangle(area.get_x(), area.get_y(), area.get_width(), area.get_height());
    cr->clip();
    gtk_widget_draw(GTK_WIDGET(layout->gobj()), cr->cobj());
    // Cairo may still hold drawing back; it has to be flushed before the bytes are read directly
    // through get_data().
    surface->flush();
    return surface;
  };
  const auto whole = render(Gdk::Rectangle(0, 0, w, h));
  // Inside, across a rounded corner, on the border, along an edge's middle.
  for (const Gdk::Rectangle& area : {Gdk::Rectangle(60, 300, 80, 40), Gdk::Rectangle(0, 0, 30, 30),
                                     Gdk::Rectangle(w - 25, h - 25, 25, 25), Gdk::Rectangle(0, 200, 40, 40),
                                     Gdk::Rectangle(100, h - 6, 60, 6), Gdk::Rectangle(11, 11, w - 22, h - 22)}) {
    SCOPED_TRACE(std::to_string(area.get_x()) + "," + std::to_string(area.get_y()));
    const auto part = render(area);
    // Anti-aliased edges drawn under the shaped clip may round a few steps
    // of 255 apart; nothing else may differ.
    int largest = 0, differing = 0;
    for (int y = area.get_y(); y < area.get_y() + area.get_height(); ++y)
      for (int x = area.get_x() * 4; x < (area.get_x() + area.get_width()) * 4; ++x) {
        // x counts bytes, four to an ARGB32 pixel, so each colour channel is compared by itself. A
        // row starts at y times the stride, which may be wider than the visible row. The bytes are
        // widened to int so that the difference can be negative.
        const int a = whole->get_data()[y * whole->get_stride() + x], b = part->get_data()[y * part->get_stride() + x];
        largest = std::max(largest, std::abs(a - b));
        differing += a != b;
      }
    EXPECT_LE(largest, 6);
    // Counts channel bytes, not pixels: three pixels that differ in all four channels already use
    // up the 12.
    EXPECT_LE(differing, 12);
  }
}

TEST_F(WindowFrameTest, CloseButtonAsksTheWindowServiceInsteadOfEndingTheApp) {
  auto wm = std::make_shared<GtkWindowManager>(window->gobj());
  // Set before the click, so that the close request turns into an event for the listener instead
  // of closing the window.
  runTask(wm->setPreventClose(true));
  std::vector<WindowEvent> events;
  auto sub = wm->events().listen([&](const WindowEvent& e) { events.push_back(e); });
  build(wm);
  nelvo::uitest::clickThroughServer(*layout->closeButton(), *window);
  EXPECT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::close), events.end());
  EXPECT_TRUE(window->get_visible());  // the service hides it to the tray; nothing closed it
}

TEST_F(WindowFrameTest, WindowButtonsHoverColoursAndLabels) {
  // Without a window manager the buttons still have to be built, labelled and coloured; nothing
  // here clicks them.
  build(nullptr);
  auto* close = layout->closeButton();
  auto* minimize = layout->minimizeButton();
  EXPECT_EQ(close->label(), "Close");
  EXPECT_EQ(minimize->label(), "Minimize");
  // The buttons show an icon and no text, so a screen reader depends on this name and role.
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(close->gobj()))), "Close");
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(close->gobj()))), ATK_ROLE_PUSH_BUTTON);
  // Start from rest wherever the display's pointer happens to be.
  nelvo::uitest::sendCrossing(*close, GDK_LEAVE_NOTIFY);
  nelvo::uitest::sendCrossing(*minimize, GDK_LEAVE_NOTIFY);
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == kWhite.withOpacity(0.07); }));
  // Only the fill is waited for. Border and icon are read at once, so they have to reach their
  // colours together with it.
  EXPECT_EQ(close->currentBorder(), kWhite.withOpacity(0.14));
  EXPECT_EQ(close->currentIcon(), Color(0xFFF0F4F8u).withOpacity(0.88));

  nelvo::uitest::sendCrossing(*close, GDK_ENTER_NOTIFY);
  nelvo::uitest::sendCrossing(*minimize, GDK_ENTER_NOTIFY);
  // The hovered flag changes with the crossing itself, while the colours take time to follow and
  // have to be waited for.
  EXPECT_TRUE(close->hovered());
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == Color(0xFFE81123u); }));
  EXPECT_TRUE(pumpUntil([&] { return minimize->currentFill() == Color(0xFFE19213u); }));
  EXPECT_EQ(close->currentBorder(), Color(0xFFE81123u));
  EXPECT_EQ(close->currentIcon(), kWhite);
  nelvo::uitest::sendCrossing(*close, GDK_LEAVE_NOTIFY);
  EXPECT_FALSE(close->hovered());
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == kWhite.withOpacity(0.07); }));

  EXPECT_EQ(layout->frameColor(), Color(0xFF005CE5u));
  EXPECT_EQ(layout->borderColor(), Color(0xFFF0F4F8u).withOpacity(0.14));
  EXPECT_EQ(layout->get_direction(), Gtk::TEXT_DIR_LTR);
}

}  // namespace

}  // namespace nelvo

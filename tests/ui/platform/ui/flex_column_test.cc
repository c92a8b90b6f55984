// The column layouts that place their children themselves (the flex column,
// the max-width box) in a real window: how the children share the space, and
// that each draws its own background without GTK's complaint about a box
// drawn with no size.
#include "platform/ui/flex_column.h"
#include "platform/ui/max_width_box.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "tests/fakes/ui_test_support.h"
#include "tests/ui/gtk_warning_log.h"

namespace nelvo {
namespace {

using platform::FlexColumn;
using uitest::GtkWarningLog;

class FlexColumnTest : public uitest::WindowFixture {
 protected:
  Gtk::Widget* child(int height) {
    auto* area = Gtk::manage(new Gtk::DrawingArea());
    area->set_size_request(-1, height);
    return area;
  }
  // The window drawn `frames` times into one picture of its size, as the
  // frames of a page sliding in draw it again and again.
  Cairo::RefPtr<Cairo::ImageSurface> drawWindow(int frames) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window->get_allocated_width(),
                                               window->get_allocated_height());
    for (int frame = 0; frame < frames; ++frame) {
      auto cr = Cairo::Context::create(surface);
      gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
    }
    surface->flush();
    return surface;
  }
  static std::vector<int> rgb(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
    const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
    return std::vector<int>{p[2], p[1], p[0]};
  }
};

TEST_F(FlexColumnTest, FlexChildrenShareWhatTheFixedOnesLeave) {
  auto* column = Gtk::manage(new FlexColumn());
  Gtk::Widget* fixed = child(42);
  Gtk::Widget* three = child(10);
  Gtk::Widget* two = child(10);
  column->append(*fixed, 0);
  column->append(*three, 3);
  column->append(*two, 2);
  window->add(*column);
  showWindow();
  const int height = column->get_allocated_height();
  ASSERT_GT(height, 42);
  EXPECT_EQ(fixed->get_allocated_height(), 42);
  EXPECT_EQ(three->get_allocated_height(), (height - 42) * 3 / 5);
  EXPECT_EQ(three->get_allocated_height() + two->get_allocated_height(), height - 42);
  EXPECT_EQ(two->get_allocation().get_y(), three->get_allocation().get_y() + three->get_allocated_height());
}

TEST_F(FlexColumnTest, DrawsItsBackgroundAndChildrenWithoutAGtkWarning) {
  auto* column = Gtk::manage(new FlexColumn());
  auto css = Gtk::CssProvider::create();
  css->load_from_data("box { background-color: #ff0000; }");
  column->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // A green child of 100 px at the top; the column's own red below it.
  auto* top = Gtk::manage(new Gtk::DrawingArea());
  top->set_size_request(-1, 100);
  top->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgb(0, 1, 0);
    cr->paint();
    return true;
  });
  column->append(*top, 0);
  window->add(*column);
  showWindow();

  GtkWarningLog log;
  auto surface = drawWindow(1);
  auto pixel = [&](int x, int y) { return rgb(surface, x, y); };
  EXPECT_EQ(pixel(200, 50), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(pixel(200, 400), (std::vector<int>{255, 0, 0}));
  for (const auto& warning : log.warnings()) EXPECT_EQ(warning.find("negative dimensions"), std::string::npos) << warning;
}

// A form column narrower than the window: centred, with the box's own
// background across the whole width, drawn again and again (as a page sliding
// in is) without a warning.
TEST_F(FlexColumnTest, AMaxWidthBoxCentresItsChildAndDrawsWithoutAGtkWarning) {
  auto* inner = Gtk::manage(new Gtk::DrawingArea());
  inner->set_size_request(-1, 100);
  inner->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgb(0, 1, 0);
    cr->paint();
    return true;
  });
  auto* box = Gtk::manage(new platform::MaxWidthBox(*inner, 200));
  auto css = Gtk::CssProvider::create();
  css->load_from_data("box { background-color: #ff0000; }");
  box->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  window->add(*box);
  showWindow();
  ASSERT_EQ(inner->get_allocated_width(), 200);
  EXPECT_EQ(inner->get_allocation().get_x(), (box->get_allocated_width() - 200) / 2);

  GtkWarningLog log;
  auto surface = drawWindow(3);
  auto pixel = [&](int x, int y) { return rgb(surface, x, y); };
  EXPECT_EQ(pixel(box->get_allocated_width() / 2, 50), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(pixel(10, 50), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(pixel(10, 400), (std::vector<int>{255, 0, 0}));
  for (const auto& warning : log.warnings()) EXPECT_EQ(warning.find("negative dimensions"), std::string::npos) << warning;
}

}  // namespace
}  // namespace nelvo

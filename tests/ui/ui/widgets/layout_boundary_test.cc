// A layout boundary settles a change of its content inside while the
// content fits its room, so the window is not laid out again and the overlay
// layers above are not repainted; content that outgrows the room is laid out
// by the window as usual.
#include "ui/widgets/layout_boundary.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {

namespace {

// A drawing area that keeps the largest area it was asked to paint, as the
// main screen's sky and eye would be.
class CountingLayer : public Gtk::DrawingArea {
 public:
  double largestPaint = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cr->get_clip_extents(x1, y1, x2, y2);
    largestPaint = std::max(largestPaint, (x2 - x1) * (y2 - y1));
    return false;
  }
};

class LayoutBoundaryTest : public uitest::WindowFixture {
 protected:
  // The window: an overlay whose main child holds a fixed slot with the
  // boundary and a label in it, and a full-size layer above everything.
  void build(bool withBoundary) {
    auto* layers = Gtk::make_managed<Gtk::Overlay>();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    slot->set_size_request(-1, 80);
    label = Gtk::make_managed<Gtk::Label>("12.5 MB");
    if (withBoundary) {
      boundary = Gtk::make_managed<LayoutBoundary>();
      boundary->pack_start(*label, true, true);
      slot->pack_start(*boundary, true, true);
    } else {
      slot->pack_start(*label, true, true);
    }
    column->pack_start(*slot, false, false);
    layers->add(*column);
    layer = Gtk::make_managed<CountingLayer>();
    layers->add_overlay(*layer);
    layers->set_overlay_pass_through(*layer, true);
    // A control centred over everything, as the main screen's eye.
    auto* control = Gtk::make_managed<Gtk::EventBox>();
    control->set_visible_window(false);
    control->set_halign(Gtk::ALIGN_CENTER);
    control->set_valign(Gtk::ALIGN_CENTER);
    eye = Gtk::make_managed<CountingLayer>();
    eye->set_size_request(100, 100);
    control->add(*eye);
    layers->add_overlay(*control);
    column->signal_size_allocate().connect([this](Gtk::Allocation&) { ++columnLayouts; });
    window->add(*layers);
    showWindow();
  }
  // Changes the label and lets the layout and the paint happen; returns
  // the largest area of the full-size layer painted meanwhile (the control's
  // is left in eye->largestPaint).
  double paintedAfter(const std::string& text) {
    layer->largestPaint = 0;
    eye->largestPaint = 0;
    label->set_text(text);
    uitest::settle();
    return layer->largestPaint;
  }
  double windowArea() const { return double(window->get_allocated_width()) * window->get_allocated_height(); }
  double slotArea() const { return double(slot->get_allocated_width()) * slot->get_allocated_height(); }

  Gtk::Box* slot = nullptr;
  LayoutBoundary* boundary = nullptr;
  Gtk::Label* label = nullptr;
  CountingLayer* layer = nullptr;
  CountingLayer* eye = nullptr;
  int columnLayouts = 0;
};

TEST_F(LayoutBoundaryTest, WithoutABoundaryATextChangeRepaintsTheLayerAbove) {
  // What the boundary is for: a window layout re-places the layers and
  // repaints them, the control far from the label included.
  build(false);
  EXPECT_GT(paintedAfter("12.6 MB"), 0.9 * windowArea());
  EXPECT_GT(eye->largestPaint, 0);
}

TEST_F(LayoutBoundaryTest, AChangeThatFitsIsSettledInsideAndRepaintsNothingAbove) {
  build(true);
  const int layouts = columnLayouts;
  const int settled = boundary->settledInside(), handedOn = boundary->handedOn();
  const struct {
    const char* text;
  } steps[] = {{"12.6 MB"}, {"1.2 GB"}, {"999.9 KB"}, {"0 B"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    // Only the label's own pixels, never the whole layer.
    EXPECT_LE(paintedAfter(step.text), slotArea());
    EXPECT_EQ(eye->largestPaint, 0);
    EXPECT_EQ(label->get_text(), step.text);
    // The label got the new text's room inside the boundary.
    int minimum = 0, natural = 0;
    label->get_preferred_width(minimum, natural);
    EXPECT_GE(label->get_allocated_width(), minimum);
  }
  EXPECT_EQ(columnLayouts, layouts) << "the window was laid out again";
  EXPECT_EQ(boundary->settledInside() - settled, 4);
  EXPECT_EQ(boundary->handedOn() - handedOn, 0);
}

TEST_F(LayoutBoundaryTest, ContentThatOutgrowsItsRoomIsLaidOutByTheWindow) {
  build(true);
  const int handedOn = boundary->handedOn();
  // Taller than the slot's 80 px: the slot and the window make room.
  label->set_text("1\n2\n3\n4\n5\n6\n7\n8");
  uitest::settle();
  int minimum = 0, natural = 0;
  label->get_preferred_height(minimum, natural);
  EXPECT_GE(label->get_allocated_height(), minimum);
  EXPECT_GE(slot->get_allocated_height(), minimum);
  EXPECT_GE(boundary->handedOn() - handedOn, 1);
  // And back to one line: it fits the room it now has and is settled inside.
  const int settled = boundary->settledInside();
  label->set_text("0 B");
  uitest::settle();
  EXPECT_EQ(label->get_text(), "0 B");
  EXPECT_EQ(boundary->settledInside() - settled, 1);
}

}  // namespace

}  // namespace nelvo

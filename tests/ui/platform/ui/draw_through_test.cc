// Containers without a look of their own, drawn by drawing their children:
// the same pixels as the boxes and overlays they stand for, layers in
// windows of their own in their stacking order, a translucent level or one
// whose drawing is listened to drawn as GTK draws it, and a level that has
// drawn itself once gone through without its own draw afterwards.
#include "platform/ui/draw_through.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::BareBox;
using platform::BareOverlay;

Gtk::DrawingArea* filled(double r, double g, double b, double a, int w, int h) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  area->set_size_request(w, h);
  area->signal_draw().connect([r, g, b, a](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(r, g, b, a);
    cr->paint();
    return true;
  });
  return area;
}

// A layer placed at (x, y) of its overlay.
Gtk::Widget* placed(Gtk::Widget* child, int x, int y) {
  child->set_halign(Gtk::ALIGN_START);
  child->set_valign(Gtk::ALIGN_START);
  child->set_margin_start(x);
  child->set_margin_top(y);
  return child;
}

// One tree, built of plain or of bare containers: a column holding a
// filled area, an overlay whose layers overlap (one of them with a window
// of its own), a chain of wrappers down to a label, a translucent wrapper
// and a wrapper whose drawing something listens to and paints over.
Gtk::Widget* tree(bool bare) {
  auto box = [bare](Gtk::Orientation o) -> Gtk::Box* {
    return bare ? static_cast<Gtk::Box*>(Gtk::manage(new BareBox(o))) : Gtk::manage(new Gtk::Box(o));
  };
  auto overlay = [bare]() -> Gtk::Overlay* {
    return bare ? static_cast<Gtk::Overlay*>(Gtk::manage(new BareOverlay())) : Gtk::manage(new Gtk::Overlay());
  };
  auto* column = box(Gtk::ORIENTATION_VERTICAL);
  column->pack_start(*filled(0.8, 0.1, 0.1, 1, 200, 20), false, false);

  auto* layers = overlay();
  layers->add(*filled(0.1, 0.1, 0.8, 1, 200, 80));
  auto* windowed = Gtk::manage(new Gtk::EventBox());
  windowed->set_visible_window(true);
  windowed->add(*filled(0.1, 0.8, 0.1, 1, 90, 50));
  layers->add_overlay(*placed(windowed, 20, 10));
  layers->add_overlay(*placed(filled(0.9, 0.9, 0.1, 0.5, 90, 50), 60, 25));
  auto* plainLayer = box(Gtk::ORIENTATION_HORIZONTAL);
  plainLayer->pack_start(*filled(0.5, 0.1, 0.6, 0.7, 40, 40), false, false);
  layers->add_overlay(*placed(plainLayer, 100, 30));
  column->pack_start(*layers, false, false);

  Gtk::Box* chain = column;
  for (int i = 0; i < 4; ++i) {
    auto* next = box(i % 2 ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
    next->set_margin_start(3);
    chain->pack_start(*next, false, false);
    chain = next;
  }
  chain->pack_start(*Gtk::manage(new Gtk::Label("Drawn through")), false, false);

  auto* translucent = box(Gtk::ORIENTATION_HORIZONTAL);
  translucent->set_opacity(0.4);
  translucent->pack_start(*filled(0.1, 0.7, 0.7, 1, 120, 16), false, false);
  column->pack_start(*translucent, false, false);

  auto* listened = box(Gtk::ORIENTATION_HORIZONTAL);
  listened->pack_start(*filled(0.6, 0.6, 0.6, 1, 120, 16), false, false);
  listened->signal_draw().connect(
      [](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(0.2, 0.2, 0.2);
        cr->rectangle(0, 0, 30, 8);
        cr->fill();
        return false;
      },
      true);
  column->pack_start(*listened, false, false);
  return column;
}

// The widget drawn as a whole, or only within `region` (a repaint of part
// of it) on a background of its own.
std::string pixels(Gtk::Widget& widget, const Gdk::Rectangle* region = nullptr) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height());
  {
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(0.05, 0.3, 0.05);
    cr->paint();
    if (region) {
      cr->rectangle(region->get_x(), region->get_y(), region->get_width(), region->get_height());
      cr->clip();
    }
    gtk_widget_draw(widget.gobj(), cr->cobj());
  }
  surface->flush();
  return std::string(reinterpret_cast<const char*>(surface->get_data()),
                     static_cast<std::size_t>(surface->get_stride()) * surface->get_height());
}

struct Shown {
  Gtk::Window window;
  Gtk::Widget* content = nullptr;
  explicit Shown(Gtk::Widget* c) : content(c) {
    window.set_default_size(240, 220);
    window.add(*content);
    window.show_all();
    uitest::pumpUntil([this] { return window.get_mapped() && content->get_allocated_height() > 100; });
    uitest::settle();
  }
};

TEST(DrawThroughTest, BareContainersDrawThePixelsOfTheBoxesAndOverlaysTheyStandFor) {
  uitest::ensureGtk();
  Shown plain(tree(false));
  Shown bare(tree(true));
  const std::string expected = pixels(*plain.content);
  // The first drawing goes through each level's own draw; later ones go
  // through the levels that have drawn themselves this way.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("drawing " + std::to_string(round + 1));
    const std::string drawn = pixels(*bare.content);
    ASSERT_EQ(drawn.size(), expected.size());
    EXPECT_TRUE(drawn == expected);
  }
}

TEST(DrawThroughTest, ARepaintOfPartOfTheTreeGivesThePixelsGtkGives) {
  uitest::ensureGtk();
  Shown plain(tree(false));
  Shown bare(tree(true));
  // Repaints such as a ticking figure asks for: within one layer, across
  // the edge of the overlay, over the windowed layer only, over the label
  // at the end of the chain, a sliver at the far right where no child
  // reaches, and one pixel.
  const struct {
    const char* what;
    Gdk::Rectangle region;
  } cases[] = {
      {"within the translucent layer", {70, 40, 20, 10}},
      {"across the overlay's lower edge", {0, 90, 200, 20}},
      {"the windowed layer", {22, 32, 30, 20}},
      {"the label", {10, 105, 60, 14}},
      {"where no child reaches", {225, 0, 15, 200}},
      {"one pixel", {101, 51, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      const std::string expected = pixels(*plain.content, &c.region);
      const std::string drawn = pixels(*bare.content, &c.region);
      ASSERT_EQ(drawn.size(), expected.size());
      EXPECT_TRUE(drawn == expected);
    }
  }
}

// A bare box that counts how often its own draw runs.
class CountingBox : public BareBox {
 public:
  int draws = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ++draws;
    return BareBox::on_draw(cr);
  }
};

TEST(DrawThroughTest, ALevelThatHasDrawnItselfIsDrawnThroughUnlessItsDrawingIsListenedTo) {
  uitest::ensureGtk();
  auto* outer = Gtk::manage(new BareBox(Gtk::ORIENTATION_VERTICAL));
  auto* counted = Gtk::manage(new CountingBox());
  int leafDraws = 0;
  auto* leaf = filled(0.3, 0.3, 0.3, 1, 50, 50);
  leaf->signal_draw().connect([&leafDraws](const Cairo::RefPtr<Cairo::Context>&) {
    ++leafDraws;
    return false;
  }, false);
  counted->pack_start(*leaf, false, false);
  outer->pack_start(*counted, false, false);
  outer->set_size_request(60, 60);
  Shown shown(outer);

  // Drawn on screen once at least: the level has drawn itself.
  uitest::pumpUntil([&] { return counted->draws > 0; });
  const int leafBefore = leafDraws, countedBefore = counted->draws;
  for (int i = 0; i < 3; ++i) pixels(*outer);
  EXPECT_EQ(leafDraws - leafBefore, 3);
  EXPECT_EQ(counted->draws - countedBefore, 0);

  // Someone listening to its drawing (a picture painted in its place) sees
  // every drawing again.
  int heard = 0;
  counted->signal_draw().connect([&heard](const Cairo::RefPtr<Cairo::Context>&) {
    ++heard;
    return false;
  }, false);
  for (int i = 0; i < 2; ++i) pixels(*outer);
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(counted->draws - countedBefore, 2);
  EXPECT_EQ(leafDraws - leafBefore, 5);
}

}  // namespace
}  // namespace nelvo

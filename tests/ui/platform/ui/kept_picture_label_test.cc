// A label kept as a picture: the pixels GTK draws for a plain label, its
// glow beyond its bounds included, on an image and in a window; drawn once
// while nothing it shows changes, and again after each change.
#include "platform/ui/kept_picture_label.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::KeptPictureLabel;

constexpr const char* kCss =
    "box.ground { background-color: #005ce5; }"
    "label.hero { font-size: 18px; font-weight: 600; color: #ffffff;"
    " text-shadow: 0 1px 10px rgba(0, 0, 0, 0.35); }"
    "label.hero:disabled { color: #ffd54f; }";

void styled(Gtk::Widget& widget, const char* styleClass) {
  static Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(kCss);
    return css;
  }();
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  widget.get_style_context()->add_class(styleClass);
}

// A label with a glow on a blue ground, with room around it that the glow
// reaches into.
Gtk::Label* heroLabel(bool kept, const std::string& text) {
  Gtk::Label* label = kept ? Gtk::manage(new KeptPictureLabel()) : Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_margin_top(14);
  label->set_margin_bottom(14);
  styled(*label, "hero");
  return label;
}

Gtk::Box* ground(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL) {
  auto* box = Gtk::manage(new Gtk::Box(orientation));
  styled(*box, "ground");
  return box;
}

// The widget drawn on an image, or only `region` of it; on a screen of
// `scale` device pixels to the pixel.
std::vector<unsigned char> pixels(Gtk::Widget& widget, const Gdk::Rectangle* region = nullptr, int scale = 1) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width() * scale,
                                             widget.get_allocated_height() * scale);
  cairo_surface_set_device_scale(surface->cobj(), scale, scale);
  {
    auto cr = Cairo::Context::create(surface);
    if (region) {
      cr->rectangle(region->get_x(), region->get_y(), region->get_width(), region->get_height());
      cr->clip();
    }
    gtk_widget_draw(widget.gobj(), cr->cobj());
  }
  surface->flush();
  const unsigned char* data = surface->get_data();
  return {data, data + static_cast<std::size_t>(surface->get_stride()) * surface->get_height()};
}

// The largest difference of one channel between two pictures of one size.
int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  return largest;
}

// Compositing the label's own picture over the ground rounds once more than
// drawing it there: a channel may differ by one step, rarely two.
constexpr int kRounding = 2;

struct Shown {
  Gtk::Window window;
  Gtk::Box* column = nullptr;
  Gtk::Label* label = nullptr;
  Shown(bool kept, const std::string& text) {
    column = ground();
    window.set_default_size(260, -1);
    label = heroLabel(kept, text);
    column->pack_start(*label, false, false);
    window.add(*column);
    window.show_all();
    uitest::pumpUntil([this] { return window.get_mapped() && label->get_allocated_width() > 1; });
    uitest::settle();
  }
  int renders() const { return static_cast<KeptPictureLabel*>(label)->renderCount(); }
};

TEST(KeptPictureLabelTest, DrawsThePixelsOfAPlainLabelAndDrawsAgainOnlyWhenWhatItShowsChanges) {
  uitest::ensureGtk();
  Shown plain(false, "Secure connection");
  Shown kept(true, "Secure connection");
  ASSERT_EQ(plain.label->get_allocation().get_height(), kept.label->get_allocation().get_height());
  const Gtk::Allocation clip = kept.label->get_clip();
  ASSERT_LT(clip.get_y(), kept.label->get_allocation().get_y()) << "the glow should reach beyond the label";

  // The glow's edge above the label, where a clock's repaint would cut it.
  const Gdk::Rectangle edge(0, clip.get_y(), 200, 6);
  const struct {
    const char* what;
    std::function<void(Gtk::Label&)> change;  // to both labels; none: drawn from the picture
    bool drawsAgain;
    bool narrower = false;  // the change takes a new size of the window
  } steps[] = {
      {"first drawing", nullptr, true},
      {"again, nothing changed", nullptr, false},
      {"a new text", [](Gtk::Label& l) { l.set_text("Verbindung wird hergestellt"); }, true},
      {"a state with its own colour", [](Gtk::Label& l) { l.set_sensitive(false); }, true},
      {"a property that moves the text", [](Gtk::Label& l) { l.set_xalign(0); }, true},
      {"a narrower room that ellipsizes it",
       [](Gtk::Label& l) { static_cast<Gtk::Window*>(l.get_toplevel())->resize(110, 1); }, true, true},
      {"again, nothing changed", nullptr, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) {
      step.change(*plain.label);
      step.change(*kept.label);
      ASSERT_TRUE(uitest::pumpUntil([&] {
        const int width = kept.label->get_allocated_width();
        return plain.label->get_allocated_width() == width && (!step.narrower || width < 200);
      }));
      uitest::settle();
    }
    const int before = kept.renders();
    EXPECT_LE(largestDifference(pixels(*kept.column), pixels(*plain.column)), kRounding);
    EXPECT_LE(largestDifference(pixels(*kept.column, &edge), pixels(*plain.column, &edge)), kRounding);
    EXPECT_EQ(kept.renders() - before, step.drawsAgain ? 1 : 0);
  }
  // On a screen of two device pixels to the pixel, its own picture at that
  // density.
  EXPECT_LE(largestDifference(pixels(*kept.column, nullptr, 2), pixels(*plain.column, nullptr, 2)), kRounding);
}

// Counts the window's paints.
struct Paints {
  GdkFrameClock* clock;
  gulong handler;
  int count = 0;
  explicit Paints(Gtk::Window& window) : clock(gdk_window_get_frame_clock(window.get_window()->gobj())) {
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                 ++static_cast<Paints*>(self)->count;
                               }),
                               this);
  }
  ~Paints() { g_signal_handler_disconnect(clock, handler); }
};

// The window's pixels of `widget`'s clip, read back from the display.
std::vector<unsigned char> onDisplay(Gtk::Window& window, Gtk::Widget& widget) {
  int x = 0, y = 0;
  const Gtk::Allocation allocation = widget.get_allocation(), clip = widget.get_clip();
  widget.translate_coordinates(window, clip.get_x() - allocation.get_x(), clip.get_y() - allocation.get_y(), x, y);
  GdkPixbuf* read = gdk_pixbuf_get_from_window(window.get_window()->gobj(), x, y, clip.get_width(), clip.get_height());
  if (!read) return {};
  std::vector<unsigned char> out;
  const int stride = gdk_pixbuf_get_rowstride(read), row = gdk_pixbuf_get_width(read) * gdk_pixbuf_get_n_channels(read);
  const guchar* data = gdk_pixbuf_read_pixels(read);
  for (int r = 0; r < gdk_pixbuf_get_height(read); ++r) out.insert(out.end(), data + r * stride, data + r * stride + row);
  g_object_unref(read);
  return out;
}

TEST(KeptPictureLabelTest, InAWindowItsRepaintsCopyThePictureAndShowWhatAPlainLabelShows) {
  uitest::ensureGtk();
  Gtk::Window window;
  auto* row = ground(Gtk::ORIENTATION_HORIZONTAL);
  auto* plain = heroLabel(false, "Secure connection");
  auto* kept = static_cast<KeptPictureLabel*>(heroLabel(true, "Secure connection"));
  for (Gtk::Label* label : {plain, static_cast<Gtk::Label*>(kept)}) {
    // Apart by more than their glows reach.
    label->set_margin_start(40);
    label->set_margin_end(40);
    row->pack_start(*label, false, false);
  }
  window.add(*row);
  window.show_all();
  ASSERT_TRUE(uitest::pumpUntil([&] { return window.get_mapped() && kept->renderCount() > 0; }));
  uitest::settle();
  const int renders = kept->renderCount();
  // Repaints of the whole window, as of the title's edge beside a clock.
  Paints paints(window);
  for (int i = 0; i < 3; ++i) {
    const int before = paints.count;
    window.queue_draw();
    ASSERT_TRUE(uitest::pumpUntil([&] { return paints.count > before; }));
  }
  EXPECT_EQ(kept->renderCount(), renders) << "a repaint with nothing changed drew the label again";
  const std::vector<unsigned char> shownPlain = onDisplay(window, *plain), shownKept = onDisplay(window, *kept);
  ASSERT_FALSE(shownKept.empty());
  EXPECT_LE(largestDifference(shownKept, shownPlain), kRounding);
}

}  // namespace
}  // namespace nelvo

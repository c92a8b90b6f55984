// The progress ring drawn without the SVG loader: a band that thins from its
// head, at the sizes GTK draws its own, takes its colour and
// visibility from the style, turns only while mapped and spinning, and never
// brings gdk-pixbuf's SVG loader into the process.
#include "platform/ui/spinner.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::Spinner;

bool svgLoaderLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("pixbufloader-svg") != std::string::npos;
}

// The widget drawn into an image of its own size.
Cairo::RefPtr<Cairo::ImageSurface> drawnImage(Gtk::Widget& widget) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height());
  {
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(widget.gobj(), cr->cobj());
  }
  surface->flush();
  return surface;
}

class SpinnerTest : public uitest::WindowFixture {
 protected:
  Spinner* addSpinner(int size) {
    auto* spinner = Gtk::manage(new Spinner());
    spinner->set_size_request(size, size);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    window->add(*spinner);
    return spinner;
  }
};

TEST_F(SpinnerTest, RingIsABandThatThinsFromItsHeadAtTheSizesGtkDrawsItsOwn) {
  uitest::ensureGtk();
  // The sizes the screens give their spinners, and one past each end of the
  // range GTK draws its own ring at.
  for (int size : {14, 16, 18, 20, 22, 32, 36}) {
    SCOPED_TRACE("size " + std::to_string(size));
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), "process-working-symbolic", size,
                                                   static_cast<GtkIconLookupFlags>(0));
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    GdkPixbuf* theirs = gtk_icon_info_load_icon(info, &error);
    ASSERT_NE(theirs, nullptr) << (error ? error->message : "");
    const int px = gdk_pixbuf_get_width(theirs);
    g_object_unref(theirs);
    g_object_unref(info);
    EXPECT_EQ(Spinner::ringPixels(size), px);

    auto ours = Spinner::ringMask(px);
    ASSERT_EQ(ours->get_width(), px);
    const double unit = px / 16.0, centre = px / 2.0;
    int covered = 0, strayed = 0;
    long left = 0, right = 0;
    for (int y = 0; y < px; ++y) {
      for (int x = 0; x < px; ++x) {
        const int alpha = ours->get_data()[y * ours->get_stride() + x];
        if (alpha == 0) continue;
        const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
        const double distance = std::sqrt(dx * dx + dy * dy);
        // Nothing outside the band's widest extent, nothing in the middle.
        strayed += distance > 7.1 * unit + 1 || distance < 3.9 * unit - 1;
        covered += alpha > 128;
        (dx < 0 ? left : right) += alpha;
      }
    }
    EXPECT_EQ(strayed, 0);
    EXPECT_GT(covered, px * 2);  // a ring, not an empty square
    // The head at the top is solid.
    EXPECT_GT(ours->get_data()[static_cast<int>(2.5 * unit) * ours->get_stride() + px / 2], 200);
    // From the head the band runs anticlockwise, so it is heavier on the left.
    EXPECT_GT(left, right * 13 / 10);
  }
}

TEST_F(SpinnerTest, TakesItsColourAndVisibilityFromTheStyle) {
  struct Case {
    const char* name;
    bool spinning;
    const char* css;
    bool visible;
    int red, green, blue;
  };
  const Case cases[] = {
      {"spinning, red", true, "spinner { color: #ff0000; }", true, 255, 0, 0},
      {"spinning, white", true, "spinner { color: #ffffff; }", true, 255, 255, 255},
      {"at rest", false, "spinner { color: #ff0000; }", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* spinner = addSpinner(32);
    auto css = Gtk::CssProvider::create();
    css->load_from_data(c.css);
    spinner->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (c.spinning) spinner->start();
    showWindow();
    auto image = drawnImage(*spinner);
    int opaque = 0;
    bool hueRight = true;
    for (int y = 0; y < image->get_height(); ++y) {
      for (int x = 0; x < image->get_width(); ++x) {
        const unsigned char* p = image->get_data() + y * image->get_stride() + x * 4;
        if (p[3] != 255) continue;
        ++opaque;
        hueRight = hueRight && p[2] == c.red && p[1] == c.green && p[0] == c.blue;
      }
    }
    EXPECT_EQ(opaque > 20, c.visible) << opaque;
    EXPECT_TRUE(hueRight);
    window->remove();
    uitest::settle();
  }
}

TEST_F(SpinnerTest, TurnsOnlyWhileMappedAndSpinning) {
  auto* spinner = addSpinner(32);
  showWindow();
  EXPECT_FALSE(spinner->animating());

  spinner->start();
  EXPECT_TRUE(spinner->animating());
  // Frame after frame the ring is drawn further round.
  double first = -1;
  ASSERT_TRUE(uitest::pumpUntil([&] {
    if (first < 0 && spinner->drawnTurn() > 0) first = spinner->drawnTurn();
    return first > 0 && spinner->drawnTurn() != first;
  }));

  spinner->hide();
  EXPECT_FALSE(spinner->animating());
  spinner->show();
  ASSERT_TRUE(uitest::pumpUntil([&] { return spinner->get_mapped(); }));
  EXPECT_TRUE(spinner->animating());

  spinner->stop();
  EXPECT_FALSE(spinner->animating());
  window->hide();
  spinner->start();
  EXPECT_FALSE(spinner->animating());
}

TEST_F(SpinnerTest, DrawingItLeavesTheSvgLoaderOut) {
  if (svgLoaderLoaded()) GTEST_SKIP() << "the SVG loader was in the process before this test";
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  window->add(*box);
  auto* ours = Gtk::manage(new Spinner());
  ours->set_size_request(32, 32);
  ours->start();
  box->pack_start(*ours, Gtk::PACK_SHRINK);
  showWindow();
  ASSERT_TRUE(uitest::pumpUntil([&] { return ours->drawnTurn() > 0; }));
  drawnImage(*ours);
  EXPECT_FALSE(svgLoaderLoaded());

  // GTK's own spinner in the same process does load it: the check can see it.
  auto* theirs = Gtk::manage(new Gtk::Spinner());
  theirs->set_size_request(32, 32);
  theirs->start();
  box->pack_start(*theirs, Gtk::PACK_SHRINK);
  theirs->show();
  uitest::settle();
  drawnImage(*theirs);
  EXPECT_TRUE(svgLoaderLoaded());
}

}  // namespace
}  // namespace nelvo

/*
 * Draws icons into memory pictures and judges them by their pixels: whether anything is painted,
 * whether it has the requested tint and on which side it lies. `draw` sums a drawing up as counts,
 * for questions about tint and mirroring, and `pixelsOf` returns the raw bytes for comparing two
 * drawings exactly. Both need an icon that has already been shown and laid out, so the tests put
 * it into the fixture's window or an offscreen one first.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/ui_test_support.h"
#include "ui/components/kit_icon.h"

namespace nelvo {

namespace {

// Pixel counts of one drawing. Each covered pixel falls into exactly one half, so the two halves
// add up to `painted`.
struct Drawn {
  int painted = 0;      // pixels with any coverage
  int offTint = 0;      // covered pixels whose colour is not the tint
  int leftHalf = 0;     // covered pixels left of the centre line
  // Includes the column at size / 2: at 48 pixels the left half is columns 0 to 23 and the right
  // half 24 to 47.
  int rightHalf = 0;
};

Drawn draw(KitIcon& icon, int size, platform::Color tint) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
  auto cr = Cairo::Context::create(surface);
  // Goes through GTK's own drawing call, so direction and style apply as on screen. GTK refuses to
  // draw a widget that still waits for its allocation.
  gtk_widget_draw(GTK_WIDGET(icon.gobj()), cr->cobj());
  surface->flush();
  const unsigned char* data = surface->get_data();
  Drawn out;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const unsigned char* p = data + y * surface->get_stride() + x * 4;  // B G R A, premultiplied
      const int a = p[3];
      if (a == 0) continue;
      ++out.painted;
      (x < size / 2 ? out.leftHalf : out.rightHalf) += 1;
      if (a < 128) continue;  // edge pixels round too coarsely to compare colours
      // Undoes the premultiplication. A channel of 225 at alpha 200 is stored as 176 and comes
      // back as 224, well within the tolerance of 12. One stored step is worth 255 / a, about 2 at
      // alpha 128 but 25 at alpha 10, hence the cut-off above.
      const auto un = [a](int c) { return c * 255 / a; };
      if (std::abs(un(p[2]) - tint.red()) > 12 || std::abs(un(p[1]) - tint.green()) > 12 ||
          std::abs(un(p[0]) - tint.blue()) > 12)
        ++out.offTint;
    }
  }
  return out;
}

// The icon's pixels as drawn into a `size` x `size` picture.
std::vector<unsigned char> pixelsOf(KitIcon& icon, int size) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(icon.gobj()), cr->cobj());
  surface->flush();
  const unsigned char* data = surface->get_data();
  // Copies the bytes, because the surface and its data are gone once the function returns. A new
  // surface starts fully transparent, so two equal drawings give equal vectors.
  return std::vector<unsigned char>(data, data + surface->get_stride() * size);
}

class KitIconTest : public uitest::WindowFixture {
 protected:
  // Start alignment keeps the icon at its own size in the corner instead of stretching it. The
  // direction is set before the first layout. The window's content owns the icon, so the pointer
  // ends with `window->remove()`.
  KitIcon* show(const std::string& name, platform::Color tint, Gtk::TextDirection dir = Gtk::TEXT_DIR_LTR) {
    auto* icon = Gtk::manage(new KitIcon(name, tint, 48));
    icon->set_direction(dir);
    auto* box = Gtk::manage(new Gtk::Box());
    box->pack_start(*icon, Gtk::PACK_SHRINK);
    box->set_halign(Gtk::ALIGN_START);
    box->set_valign(Gtk::ALIGN_START);
    window->add(*box);
    showWindow();
    return icon;
  }
};

TEST_F(KitIconTest, TheIconsTheScreensNameAreInTheSet) {
  // Names the kit, the layout primitives, the pickers, the diagnostics and
  // the main screen ask for; a missing file would draw an empty square.
  const std::vector<std::string> used{
      "arrow_back", "chevron_right", "expand_more", "expand_less", "info", "warning", "error", "lock",
      "globe", "public", "dns", "search", "search_off", "close", "minimize", "cloud_off", "wifi_off",
      "support_agent", "star", "star_border", "favorite", "favorite_border", "power", "lightbulb",
      "drag_indicator", "devices", "shuffle", "settings_outlined", "notifications", "chat_unread",
      "refresh", "arrow_down", "arrow_up", "shield", "shield_filled", "help", "language", "logout"};
  // The lookup and the list have to agree, so each name is checked against both.
  const auto names = KitIcon::knownNames();
  for (const auto& name : used) {
    EXPECT_TRUE(KitIcon::known(name)) << name;
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Only exact names count: an empty name, a path, a file extension and different letter case are
  // all refused.
  for (const std::string bad : {"", "../icons/ui/close", "close.svg", "Close", "no_such_icon"})
    EXPECT_FALSE(KitIcon::known(bad)) << bad;
}

TEST_F(KitIconTest, EveryDrawingIsPaintedInTheTintOnly) {
  uitest::ensureGtk();
  // The channels are far enough apart that black, white or any grey left over from a file would
  // miss the tolerance in at least one of them.
  const platform::Color tint(0xFFE19213);
  for (const auto& name : KitIcon::knownNames()) {
    SCOPED_TRACE(name);
    auto* icon = new KitIcon(name, tint, 48);
    auto* offscreen = new Gtk::OffscreenWindow();
    offscreen->add(*icon);
    offscreen->show_all();
    // Lets the layout finish, so the icon has its allocation before it is drawn.
    uitest::settle();
    const Drawn d = draw(*icon, 48, tint);
    EXPECT_GT(d.painted, 40) << "the drawing shows";
    EXPECT_EQ(d.offTint, 0) << "the file's own colours never show";
    // The icon is not managed, so deleting the window only detaches it, and it needs a delete of
    // its own.
    delete offscreen;
    delete icon;
  }
}

TEST_F(KitIconTest, UnknownNamesDrawNothingAndDirectionalIconsMirrorRightToLeft) {
  const platform::Color tint(0xFFFFFFFF);
  // An arrow that points up has no reading direction, so it must stay as it is even right to left.
  struct Case {
    const char* name;
    Gtk::TextDirection dir;
    bool mirrored;
  } cases[] = {
      {"arrow_back", Gtk::TEXT_DIR_LTR, false},
      {"arrow_back", Gtk::TEXT_DIR_RTL, true},
      {"chevron_right", Gtk::TEXT_DIR_RTL, true},
      {"arrow_up", Gtk::TEXT_DIR_RTL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.dir == Gtk::TEXT_DIR_RTL ? " rtl" : " ltr"));
    auto* icon = show(c.name, tint, c.dir);
    EXPECT_EQ(icon->mirrored(), c.mirrored);
    const Drawn d = draw(*icon, 48, tint);
    // The head covers more pixels than the shaft, so the heavier half tells where it is: left when
    // not mirrored, right when mirrored.
    if (std::string(c.name) == "arrow_back") {
      // The arrow head sits at the start of the reading direction.
      EXPECT_EQ(d.leftHalf > d.rightHalf, !c.mirrored) << d.leftHalf << " / " << d.rightHalf;
    }
    window->remove();
  }
  // An unknown name still gives a working widget, which simply leaves the picture empty.
  auto* unknown = show("no_such_icon", tint);
  EXPECT_EQ(draw(*unknown, 48, tint).painted, 0);
}

TEST_F(KitIconTest, AnIconGivenAnotherNameAfterADrawShowsTheNewDrawing) {
  // A drawn icon keeps what it found for its name; a new name must not
  // draw the old picture. Sizes 18 and 36 have bitmaps made by the build,
  // 48 is drawn from the vector file.
  const platform::Color tint(0xFFFFFFFF);
  // The pairs cover each of the three sizes and go both ways with a name that does not exist: a
  // drawn icon has to become blank, and a blank one has to start drawing.
  struct Case {
    const char* first;
    const char* then;
    int size;
  } cases[] = {
      {"search", "close", 18},          {"favorite", "favorite_border", 36}, {"arrow_up", "arrow_down", 48},
      {"search", "no_such_icon", 18},   {"no_such_icon", "close", 36},       {"arrow_up", "search", 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.then + " at " + std::to_string(c.size));
    // An icon that has had the second name from the start supplies the expected pixels.
    auto* fresh = new KitIcon(c.then, tint, c.size);
    auto* freshWindow = new Gtk::OffscreenWindow();
    freshWindow->add(*fresh);
    freshWindow->show_all();
    auto* renamed = new KitIcon(c.first, tint, c.size);
    auto* renamedWindow = new Gtk::OffscreenWindow();
    renamedWindow->add(*renamed);
    renamedWindow->show_all();
    uitest::settle();
    const auto expected = pixelsOf(*fresh, c.size);
    // This draw has to come before `setIcon`: it makes the icon look up and keep its first
    // drawing, which is what the new name has to replace.
    const auto before = pixelsOf(*renamed, c.size);
    renamed->setIcon(c.then);
    // Drawn right after the change with no pumping in between, so the new name has to take effect
    // on the very next draw.
    EXPECT_EQ(pixelsOf(*renamed, c.size), expected);
    // Without this, a pair that happened to look the same would pass even if the old drawing were
    // kept.
    EXPECT_NE(before, expected) << "the two names draw differently";
    delete freshWindow;
    delete renamedWindow;
    delete fresh;
    delete renamed;
  }
}

}  // namespace
}  // namespace nelvo

// The screen under a sliding sheet painted from one picture: taken once per
// slide, in its place to the pixel, taken anew on the frame after a reported
// change, given up when the slide ends; and a screen or a slide that goes
// first mid-slide leaves the picture harmless.
#include "ui/server_picker/slide_picture.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {
namespace {

// A block of one colour that counts how often it is drawn.
class Block : public Gtk::DrawingArea {
 public:
  Block() { set_size_request(80, 60); }
  void setRed(double red) {
    red_ = red;
    queue_draw();
  }
  int draws = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ++draws;
    cr->set_source_rgb(red_, 0.2, 0.4);
    cr->paint();
    return true;
  }

 private:
  double red_ = 0;
};

class SlidePictureTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    auto* layers = Gtk::manage(new Gtk::Overlay());
    beneath = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    block = Gtk::manage(new Block());
    // Away from the corner, so a picture out of place shows.
    block->set_halign(Gtk::ALIGN_START);
    block->set_valign(Gtk::ALIGN_START);
    block->set_margin_start(50);
    block->set_margin_top(100);
    beneath->pack_start(*block, false, false);
    layers->add(*beneath);
    slide = Gtk::manage(new Gtk::Revealer());
    slide->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
    // Long enough that a busy machine still finds the slide under way after
    // the few frames the tests let pass mid-slide.
    slide->set_transition_duration(3000);
    slide->set_valign(Gtk::ALIGN_END);
    auto* sheet = Gtk::manage(new Gtk::Label("sheet"));
    sheet->set_size_request(-1, 300);
    slide->add(*sheet);
    layers->add_overlay(*slide);
    window->add(*layers);
    showWindow();
    picture = std::make_unique<SlidePicture>(*beneath, *slide);
  }
  void TearDown() override {
    picture.reset();
    WindowFixture::TearDown();
  }
  // The block's colour as the window draws it.
  std::uint32_t blockPixel() { return drawnPixel(*window, 90, 130); }
  // Lets the window paint a few frames.
  void frames() { pumpFor(120); }

  Gtk::Box* beneath = nullptr;
  Block* block = nullptr;
  Gtk::Revealer* slide = nullptr;
  std::unique_ptr<SlidePicture> picture;
};

// Whether anything listens to the screen's drawing: between slides nothing
// should, so that its container may draw it through at once.
bool drawingListenedTo(Gtk::Widget& widget) {
  return g_signal_has_handler_pending(widget.gobj(), g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, FALSE);
}

TEST_F(SlidePictureTest, EachSlideDrawsTheScreenOnceAndTheScreenDrawsItselfAgainAfter) {
  for (const bool reveal : {true, false}) {
    SCOPED_TRACE(reveal ? "sliding up" : "sliding down");
    EXPECT_FALSE(picture->holding());
    EXPECT_FALSE(drawingListenedTo(*beneath)) << "the screen's drawing is listened to between slides";
    const int pictures = picture->pictures();
    slide->set_reveal_child(reveal);
    EXPECT_TRUE(picture->holding());
    frames();
    const int drawsDuringSlide = block->draws;
    frames();
    frames();
    EXPECT_EQ(block->draws, drawsDuringSlide) << "the screen was drawn again while the sheet moved";
    EXPECT_EQ(picture->pictures(), pictures + 1);
    ASSERT_TRUE(pumpUntil([&] { return slide->get_child_revealed() == reveal; }, 30000));
    EXPECT_FALSE(picture->holding());
    EXPECT_FALSE(drawingListenedTo(*beneath)) << "the screen's drawing is still listened to after the slide";
    frames();
    EXPECT_GT(block->draws, drawsDuringSlide) << "the screen was not drawn again after the slide";
  }
}

TEST_F(SlidePictureTest, TheSlideDownStartsFromTheScreenAsItIsNotAsTheSlideUpLeftIt) {
  slide->set_reveal_child(true);
  ASSERT_TRUE(pumpUntil([&] { return slide->get_child_revealed(); }, 30000));
  EXPECT_TRUE(picture->keepsPixmap()) << "the pixmap for the slide down is not kept while the sheet is shown";
  // Shown: the screen draws itself, and changes.
  block->setRed(1);
  frames();
  const std::uint32_t red = blockPixel();
  slide->set_reveal_child(false);
  EXPECT_TRUE(picture->holding());
  frames();
  EXPECT_EQ(blockPixel(), red);
  ASSERT_TRUE(pumpUntil([&] { return !slide->get_child_revealed(); }, 30000));
  EXPECT_FALSE(picture->holding());
  EXPECT_FALSE(picture->keepsPixmap()) << "the pixmap outlived the sheet";
  EXPECT_EQ(picture->pictures(), 2);
}

TEST_F(SlidePictureTest, ThePictureSitsWhereTheScreenIsAndAReportedChangeShowsOnTheNextFrame) {
  const std::uint32_t before = blockPixel();
  const std::uint32_t corner = drawnPixel(*window, 5, 5);
  slide->set_reveal_child(true);
  frames();
  ASSERT_TRUE(picture->holding());
  EXPECT_EQ(blockPixel(), before);
  EXPECT_EQ(drawnPixel(*window, 5, 5), corner);

  // A change the screen does not report waits for the slide's end...
  block->setRed(1);
  frames();
  EXPECT_EQ(blockPixel(), before);
  // ...one it reports shows at once.
  picture->invalidate();
  frames();
  const std::uint32_t changed = blockPixel();
  EXPECT_NE(changed, before);
  ASSERT_TRUE(picture->holding());
  ASSERT_TRUE(pumpUntil([&] { return !picture->holding(); }, 30000));
  EXPECT_EQ(blockPixel(), changed);
}

TEST_F(SlidePictureTest, AScreenOrASlideGoneMidSlideEndsThePicture) {
  for (const bool screenFirst : {true, false}) {
    SCOPED_TRACE(screenFirst ? "screen gone first" : "slide gone first");
    if (!screenFirst) {
      TearDown();
      SetUp();
    }
    slide->set_reveal_child(true);
    frames();
    ASSERT_TRUE(picture->holding());
    if (screenFirst)
      delete beneath;
    else
      delete slide;
    frames();
    EXPECT_FALSE(picture->holding());
    // The other one still works, and the picture goes quietly.
    if (screenFirst) slide->set_reveal_child(false);
    frames();
    picture->invalidate();
    picture.reset();
    frames();
  }
}

}  // namespace
}  // namespace nelvo::uitest

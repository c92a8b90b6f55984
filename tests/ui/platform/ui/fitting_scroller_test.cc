// The scroller takes the height its wrapped content needs at the width it
// gets (the plain toolkit scroller measures the content one line short),
// and scrolls beyond its ceiling.
#include "platform/ui/fitting_scroller.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

TEST(FittingScrollerTest, WrappedContentGetsItsHeightAtTheGivenWidthUpToTheCeiling) {
  uitest::ensureGtk();
  struct Case {
    int words;
    int ceiling;
  };
  for (const Case c : {Case{12, 2000}, Case{400, 120}}) {
    SCOPED_TRACE(c.words);
    std::string text;
    for (int i = 0; i < c.words; ++i) text += "word ";
    auto* scroller = new platform::FittingScroller(c.ceiling);
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    scroller->add(*label);
    scroller->show_all();
    int labelMinimum = 0, labelNatural = 0;
    label->get_preferred_height_for_width(160, labelMinimum, labelNatural);
    int minimum = 0, natural = 0;
    scroller->get_preferred_height_for_width(160, minimum, natural);
    EXPECT_GE(natural, std::min(labelNatural, c.ceiling));
    EXPECT_LE(natural, std::max(labelNatural, c.ceiling) + 8);  // a frame's worth at most
    if (labelNatural > c.ceiling) { EXPECT_LE(natural, c.ceiling + 8); }
    EXPECT_LE(minimum, natural);
    delete scroller;
  }
}

}  // namespace
}  // namespace nelvo

// The advertising slot at the end of the settings list shows nothing and
// takes no room between its neighbours.
#include "core/ads/settings_ad_banner.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

class SettingsAdBannerTest : public uitest::WindowFixture {};

TEST_F(SettingsAdBannerTest, ShowsNothingAndTakesNoRoom) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* above = Gtk::manage(new Gtk::Label("above"));
  auto* banner = Gtk::manage(new SettingsAdBanner());
  auto* below = Gtk::manage(new Gtk::Label("below"));
  column->pack_start(*above, Gtk::PACK_SHRINK);
  column->pack_start(*banner, Gtk::PACK_SHRINK);
  column->pack_start(*below, Gtk::PACK_SHRINK);
  window->add(*column);
  showWindow();
  uitest::settle();
  EXPECT_FALSE(banner->get_visible());
  EXPECT_FALSE(banner->loaded());
  EXPECT_EQ(below->get_allocation().get_y(), above->get_allocation().get_y() + above->get_allocation().get_height());
}

}  // namespace
}  // namespace nelvo

/*
 * Builds the logo row: an icon clipped to rounded corners, followed by the product name. NelvoLogo
 * derives spacing, corner radius and text size from its two size arguments, and RoundedSquare
 * applies the clip each time it draws its child.
 */
#include "ui/widgets/nelvo_logo.h"

#include <gtkmm/label.h>

#include <cmath>

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/painting.h"

namespace nelvo {

namespace {

// Draws its child clipped to a rounded square.
class RoundedSquare : public Gtk::Box {
 public:
  RoundedSquare(int size, double radius) : radius_(radius) {
    set_size_request(size, size);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The clip is the icon's square, centred in this one.
    Gtk::Widget* child = get_children().empty() ? nullptr : get_children().front();
    const double cw = child ? child->get_allocated_width() : w, ch = child ? child->get_allocated_height() : h;
    // The radius is capped at half the shorter side, so corners never overlap. A child of 32 in a
    // square of 40 starts at 4, and a radius of 7.68 passes unchanged.
    const double x = (w - cw) / 2, y = (h - ch) / 2, r = std::min(radius_, std::min(cw, ch) / 2);
    platform::drawRoundedClipped(cr, x, y, cw, ch, r, [&] { Gtk::Box::on_draw(cr); });
    return true;
  }

 private:
  double radius_;
};

}  // namespace

NelvoIcon::NelvoIcon(int size) : platform::ImageView(kAsset, platform::ImageFit::kCover), size_(size) {
  set_name("nelvo_icon");
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

// The gap is a quarter of the size but at least 4: 40 gives 10, 12 gives 4.
NelvoLogo::NelvoLogo(int size, int iconSize) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, std::max(4, size / 4)) {
  set_name("nelvo_logo");
  // A row of minimum width: it never stretches past its content.
  set_halign(Gtk::ALIGN_START);
  auto* square = Gtk::manage(new RoundedSquare(size, iconSize * 0.24));
  square->set_name("nelvo_logo_square");
  icon_ = Gtk::manage(new NelvoIcon(iconSize));
  // Expand without fill centres the icon at its own size, which the clip in on_draw() relies on.
  square->pack_start(*icon_, true, false);
  pack_start(*square, false, false);

  name_ = Gtk::manage(new Gtk::Label(kProductName));
  name_->set_name("nelvo_logo_name");
  // The label fills the remaining width, and a name too long for it ends in an ellipsis.
  name_->set_ellipsize(Pango::ELLIPSIZE_END);
  name_->set_single_line_mode(true);
  name_->set_xalign(0);
  TextAppearance style;
  style.size = std::round(size * 0.5);
  style.weight = 600;
  style.color = PremiumUiTokens::textPrimary(true);
  style.shadows = {BoxShadow{Color(0xFF000000u).withOpacity(0.35), 6, 0, 0, 1}};
  PremiumUiTokens::applyTextStyle(*name_, style);
  pack_start(*name_, true, true);
  show_all_children();
}

}  // namespace nelvo

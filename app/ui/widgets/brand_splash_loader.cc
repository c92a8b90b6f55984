/*
 * Paints a full-window brand-blue page and lays a centred image over it with a spinner below. One
 * position handler places both children as a single block. The spinner keeps its frame callback
 * only while mapped: each tick stores the seconds elapsed and asks for a redraw, and the drawing
 * works out the arc from that one number.
 */
#include "ui/widgets/brand_splash_loader.h"

#include <algorithm>
#include <cmath>

#include "core/themes/premium_ui_tokens.h"

namespace nelvo {

BrandSplashSpinner::BrandSplashSpinner() {
  set_name("brand_splash_spinner");
  set_size_request(kSize, kSize);
}

void BrandSplashSpinner::on_map() {
  Gtk::DrawingArea::on_map();
  // -1 means that no frame has come yet; the first tick then sets the start, so the time counts
  // from zero again after each mapping.
  startUs_ = -1;
  tick_ = platform::TickCallback(*this, [this](std::int64_t frameUs) {
    if (startUs_ < 0) startUs_ = frameUs;
    seconds_ = (frameUs - startUs_) / 1e6;
    queue_draw();
    return true;
  });
}

void BrandSplashSpinner::on_unmap() {
  tick_.remove();
  Gtk::DrawingArea::on_unmap();
}

bool BrandSplashSpinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double stroke = 3;
  // At 40 px the radius is 17, so the line's outer edge lies at 18.5 and stays inside the area.
  const double r = std::min(w, h) / 2 - stroke;
  cr->set_line_width(stroke);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  // The faint outline.
  cr->set_source_rgba(1, 1, 1, 0.22);
  cr->arc(w / 2, h / 2, r, 0, 2 * M_PI);
  cr->stroke();
  // The running arc: it turns once every 1.4 s while its length breathes
  // between a tenth and three quarters of the circle.
  const double turn = std::fmod(seconds_ / 1.4, 1.0) * 2 * M_PI;
  // At 0 s the sweep is 0.1 of the circle, at 1.1 s it is 0.75, and at 2.2 s it is back.
  const double sweep = (0.1 + 0.65 * (0.5 - 0.5 * std::cos(seconds_ * M_PI / 1.1))) * 2 * M_PI;
  cr->set_source_rgba(1, 1, 1, 1);
  cr->arc(w / 2, h / 2, r, turn - M_PI / 2, turn - M_PI / 2 + sweep);
  cr->stroke();
  return true;
}

double BrandSplashLoader::markWidthFor(double windowWidth) {
  // A 300 px window would give 174 and gets 220; one of 1000 would give 580 and gets 340.
  return std::clamp(windowWidth * kMarkShare, kMarkMinWidth, kMarkMaxWidth);
}

BrandSplashLoader::BrandSplashLoader() {
  set_name("brand_splash_loader");
  get_style_context()->add_class("nelvo-brand-splash");
  // The page paints its own brand blue; the bar of other pages is not there.
  add(background_);
  mark_ = Gtk::manage(new platform::ImageView(kMarkAsset, platform::ImageFit::kContain));
  mark_->set_name("brand_splash_mark");
  spinner_ = Gtk::manage(new BrandSplashSpinner());
  add_overlay(*mark_);
  add_overlay(*spinner_);
  set_overlay_pass_through(*mark_, true);
  set_overlay_pass_through(*spinner_, true);
  // Connected before the default handler (false), so the places given here win.
  signal_get_child_position().connect(sigc::mem_fun(*this, &BrandSplashLoader::placeChild), false);
  show_all_children();
}

bool BrandSplashLoader::placeChild(Gtk::Widget* child, Gdk::Rectangle& allocation) {
  const int width = get_allocated_width(), height = get_allocated_height();
  const int markW = static_cast<int>(std::lround(markWidthFor(width)));
  const int markH = static_cast<int>(std::lround(markW * kMarkAspect));
  const int block = markH + kSpinnerGap + BrandSplashSpinner::kSize;
  // In a window of 500 by 800 the mark is 290, the block 290 + 32 + 40 = 362 and the top 219.
  const int top = (height - block) / 2;
  if (child == mark_) {
    allocation = Gdk::Rectangle((width - markW) / 2, top, markW, markH);
    return true;
  }
  if (child == spinner_) {
    allocation = Gdk::Rectangle((width - BrandSplashSpinner::kSize) / 2, top + markH + kSpinnerGap,
                                BrandSplashSpinner::kSize, BrandSplashSpinner::kSize);
    return true;
  }
  return false;
}

bool BrandSplashLoader::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The blue has to come before the base class draws the children, or it would cover them.
  const Color blue = PremiumUiTokens::kBrandBlue;
  cr->set_source_rgb(blue.redF(), blue.greenF(), blue.blueF());
  cr->paint();
  return Gtk::Overlay::on_draw(cr);
}

}  // namespace nelvo

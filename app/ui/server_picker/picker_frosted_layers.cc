#include "ui/server_picker/picker_frosted_layers.h"

#include <cairomm/surface.h>

#include <algorithm>
#include <cmath>

namespace nelvo {

namespace {

// How much smaller the home view is drawn under the panel: scaled up again
// with a smooth filter, it is the blur behind the frosted surface.
constexpr int kPanelBlurScale = 10;

// A picture `w` x `h`, the one kept when it has that size, cleared.
Cairo::RefPtr<Cairo::ImageSurface> clearedSurface(Cairo::RefPtr<Cairo::ImageSurface>& kept, int w, int h) {
  if (!kept || kept->get_width() != w || kept->get_height() != h) {
    kept = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    return kept;
  }
  auto c = Cairo::Context::create(kept);
  c->set_operator(Cairo::OPERATOR_CLEAR);
  c->paint();
  return kept;
}

// Paints `under` (the home view under the panel, drawn at full size) again
// at the panel's rectangle, blurred, with `alpha`.
void paintFrostedBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::ImageSurface>& under,
                          Cairo::RefPtr<Cairo::ImageSurface>& keptSmall, int x, int y, int w, int h, double alpha) {
  if (w <= 0 || h <= 0 || alpha <= 0) return;
  const int sw = std::max(1, w / kPanelBlurScale), sh = std::max(1, h / kPanelBlurScale);
  auto small = clearedSurface(keptSmall, sw, sh);
  auto sc = Cairo::Context::create(small);
  sc->scale(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
  auto source = Cairo::SurfacePattern::create(under);
  source->set_filter(Cairo::FILTER_GOOD);
  sc->set_source(source);
  sc->paint();

  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x, y);
  cr->scale(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  auto blurred = Cairo::SurfacePattern::create(small);
  blurred->set_filter(Cairo::FILTER_BILINEAR);
  blurred->set_extend(Cairo::EXTEND_PAD);
  cr->set_source(blurred);
  cr->paint_with_alpha(alpha);
  cr->restore();
}

}  // namespace

void PickerFrostedLayers::queueSlideDraw() {
  const int w = get_allocated_width(), h = get_allocated_height();
  if (w <= 1 || h <= 1) {
    queue_draw();
    return;
  }
  const double panelX = w - panelWidth_ + slideOffset_() * panelWidth_;
  const int x = static_cast<int>(std::floor(panelX)) - kShadowWidth - 1;
  const int from = std::clamp(lastBandX_ >= 0 ? std::min(x, lastBandX_) : x, 0, w);
  lastBandX_ = std::max(x, 0);
  queue_draw_area(from, 0, w - from, h);
}

bool PickerFrostedLayers::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!panel_ || !strip_) return Gtk::Overlay::on_draw(cr);
  Gtk::Widget* home = get_child();
  int panelX = 0, panelY = 0;
  const bool frosted = home && panel_->get_visible() && panel_->get_opacity() > 0 &&
                       panel_->translate_coordinates(*this, 0, 0, panelX, panelY);
  if (frosted) {
    // GTK 3 has no backdrop filter: the home view is painted as it is, and
    // its part under the panel drawn again into a picture of the client's
    // own and painted blurred, so the translucent surface above it reads as
    // frosted glass. (A group of the window's kind would be read back from
    // the display server to be scaled, in every frame of the slide.)
    propagate_draw(*home, cr);
    const int w = panel_->get_allocated_width(), h = panel_->get_allocated_height();
    if (w > 0 && h > 0) {
      auto under = clearedSurface(under_, w, h);
      auto uc = Cairo::Context::create(under);
      uc->translate(-panelX, -panelY);
      propagate_draw(*home, uc);
      under->flush();
      paintFrostedBackdrop(cr, under, small_, panelX, panelY, w, h, panel_->get_opacity());
    }
  } else if (home) {
    propagate_draw(*home, cr);
  }
  if (!frosted) {
    // A closed panel keeps no pictures.
    under_.clear();
    small_.clear();
  }
  if (panel_->get_visible()) {
    // The panel's shadow falls on the home view beside it.
    const double x = get_allocated_width() - panelWidth_ + slideOffset_() * panelWidth_;
    const double alpha = 0.35 * panel_->get_opacity();
    auto gradient = Cairo::LinearGradient::create(x - kShadowWidth, 0, x, 0);
    gradient->add_color_stop_rgba(0, 0, 0, 0, 0);
    gradient->add_color_stop_rgba(1, 0, 0, 0, alpha);
    cr->rectangle(x - kShadowWidth, 0, kShadowWidth, get_allocated_height());
    cr->set_source(gradient);
    cr->fill();
  }
  propagate_draw(*strip_, cr);
  propagate_draw(*panel_, cr);
  return true;
}

}  // namespace nelvo

#include "platform/ui/spinner.h"

#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

namespace nelvo::platform {

Spinner::Spinner() {
  property_active().signal_changed().connect([this] {
    startUs_ = -1;
    turn_ = 0;
    followState();
    queue_draw();
  });
}

int Spinner::ringPixels(int size) {
  // GTK's own spinner draws its ring at 16 to 32 pixels, centred in a
  // larger box; keep the same sizes so screens look as they did.
  return std::clamp(size, 16, 32);
}

Cairo::RefPtr<Cairo::ImageSurface> Spinner::ringMask(int px) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px, px);
  auto cr = Cairo::Context::create(surface);
  // Drawn in a 16 x 16 box: a ring whose head, at the top, is a round cap
  // and whose band thins out all the way round to a point, so that turning
  // it reads as motion in one direction.
  cr->scale(px / 16.0, px / 16.0);
  constexpr double kCentre = 8.0, kRadius = 5.5, kHead = 1.45, kSweep = 1.9 * M_PI;
  constexpr int kSteps = 96;
  // The band's half width a fraction `t` of the way from head to tail.
  auto halfWidth = [](double t) { return kHead * (1.0 - t) + 0.05; };
  auto point = [&](double t, double radius, double& x, double& y) {
    // From the top, going anticlockwise on screen (y grows downwards).
    const double angle = -M_PI / 2 - t * kSweep;
    x = kCentre + radius * std::cos(angle);
    y = kCentre + radius * std::sin(angle);
  };
  double x = 0, y = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    point(t, kRadius + halfWidth(t), x, y);
    if (i == 0)
      cr->move_to(x, y);
    else
      cr->line_to(x, y);
  }
  for (int i = kSteps; i >= 0; --i) {
    const double t = static_cast<double>(i) / kSteps;
    point(t, kRadius - halfWidth(t), x, y);
    cr->line_to(x, y);
  }
  cr->close_path();
  cr->fill();
  cr->arc(kCentre, kCentre - kRadius, kHead + 0.05, 0, 2 * M_PI);
  cr->fill();
  surface->flush();
  return surface;
}

void Spinner::on_map() {
  Gtk::Spinner::on_map();
  followState();
}

void Spinner::on_unmap() {
  tick_.remove();
  Gtk::Spinner::on_unmap();
}

void Spinner::followState() {
  const bool turning = get_mapped() && property_active().get_value();
  if (!turning) {
    tick_.remove();
    return;
  }
  if (tick_.active()) return;
  tick_ = TickCallback(*this, [this](std::int64_t frameUs) {
    if (startUs_ < 0) startUs_ = frameUs;
    turn_ = std::fmod((frameUs - startUs_) / 1e6, 1.0);
    queue_draw();
    return true;
  });
}

bool Spinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A spinner at rest is fully transparent in the theme.
  if (!property_active().get_value()) return true;
  auto style = get_style_context();
  const auto state = style->get_state();
  const Gtk::Border margin = style->get_margin(state), border = style->get_border(state),
                    padding = style->get_padding(state);
  const double left = margin.get_left() + border.get_left() + padding.get_left();
  const double top = margin.get_top() + border.get_top() + padding.get_top();
  const double width = get_allocated_width() - left - margin.get_right() - border.get_right() - padding.get_right();
  const double height =
      get_allocated_height() - top - margin.get_bottom() - border.get_bottom() - padding.get_bottom();
  const int size = static_cast<int>(std::floor(std::min(width, height)));
  if (size <= 0) return true;
  const int scale = std::max(1, get_scale_factor());
  const int px = ringPixels(size) * scale;
  if (!mask_ || maskPx_ != px) {
    mask_ = ringMask(px);
    maskPx_ = px;
  }
  const Gdk::RGBA color = style->get_color(state);
  const double ring = static_cast<double>(px) / scale;
  cr->save();
  // Turned about the middle of the content box, as the theme's animation
  // turns the icon.
  cr->translate(left + width / 2, top + height / 2);
  cr->rotate(turn_ * 2 * M_PI);
  cr->translate(-ring / 2, -ring / 2);
  cr->scale(1.0 / scale, 1.0 / scale);
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
  cr->mask(mask_, 0, 0);
  cr->restore();
  drawnTurn_ = turn_;
  return true;
}

}  // namespace nelvo::platform

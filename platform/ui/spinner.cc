#include "platform/ui/spinner.h"

#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace nelvo::platform {
namespace {

// The outline of the icon theme's process-working icon (Adwaita), in its
// 16 x 16 view box: a ring whose tail thins out, filled with the text colour.
constexpr const char* kRingOutline =
    "m 7.980469 1.054688 c -0.09375 0 -0.183594 0.007812 -0.269531 0.027343 c -3 0.15625 -5.628907 2.21875 "
    "-6.453126 5.128907 c -0.761718 3.015624 0.570313 6.230468 3.242188 7.828124 c 2.71875 1.515626 6.167969 "
    "1.0625 8.402344 -1.105468 c 2.167968 -2.234375 2.621094 -5.683594 1.105468 -8.402344 c 1.503907 2.726562 "
    "1.03125 6.164062 -1.136718 8.371094 c -2.226563 2.148437 -5.652344 2.578125 -8.328125 1.066406 c -2.621094 "
    "-1.578125 -3.917969 -4.734375 -3.179688 -7.671875 c -0.710937 2.945313 0.621094 6.070313 3.21875 7.601563 c "
    "2.652344 1.46875 6.027344 1.003906 8.175781 -1.109376 c 2.09375 -2.167968 2.511719 -5.53125 1.035157 "
    "-8.132812 c 1.453125 2.617188 0.992187 5.953125 -1.09375 8.074219 c -2.140625 2.066406 -5.464844 2.480469 "
    "-8.035157 1.023437 c -2.519531 -1.507812 -3.777343 -4.570312 -3.0625 -7.394531 c -0.6875 2.828125 0.601563 "
    "5.859375 3.101563 7.324219 c 2.546875 1.417968 5.820313 0.964844 7.878906 -1.070313 c 2.015625 -2.078125 "
    "2.421875 -5.339843 1 -7.835937 c 1.398438 2.511718 0.949219 5.75 -1.058593 7.777344 c -2.046876 1.988281 "
    "-5.277344 2.390624 -7.734376 0.988281 c -2.421874 -1.445313 -3.640624 -4.417969 -2.949218 -7.125 c -0.664063 "
    "2.714843 0.585937 5.65625 2.988281 7.054687 c 2.4375 1.363282 5.613281 0.921875 7.582031 -1.03125 c 1.933594 "
    "-1.988281 2.328125 -5.152344 0.957032 -7.542968 c 1.347656 2.402343 0.910156 5.542968 -1.015626 7.484374 c "
    "-1.960937 1.90625 -5.089843 2.296876 -7.441406 0.945313 c -2.320312 -1.378906 -3.5 -4.257813 -2.832031 "
    "-6.847656 c -0.640625 2.597656 0.570313 5.445312 2.871094 6.777343 c 2.332031 1.308594 5.40625 0.882813 "
    "7.285156 -0.992187 c 1.855469 -1.898437 2.234375 -4.964844 0.921875 -7.242187 c 1.289062 2.292968 0.867188 "
    "5.335937 -0.980469 7.183593 c -1.867187 1.828125 -4.898437 2.207031 -7.144531 0.910157 c -2.21875 -1.3125 "
    "-3.359375 -4.101563 -2.71875 -6.574219 c -0.617188 2.480469 0.558594 5.234375 2.761719 6.503906 c 2.222656 "
    "1.253906 5.199219 0.839844 6.988281 -0.953125 c 1.773438 -1.808594 2.140625 -4.777344 0.878906 -6.949219 c "
    "1.238282 2.1875 0.828125 5.132813 -0.9375 6.890625 c -1.777344 1.746094 -4.710937 2.113282 -6.847656 "
    "0.867188 c -2.121094 -1.246094 -3.226562 -3.941406 -2.605469 -6.296875 c -0.59375 2.363281 0.542969 5.027343 "
    "2.644531 6.226562 c 2.117188 1.203125 4.992188 0.800781 6.691407 -0.914062 c 1.695312 -1.71875 2.050781 "
    "-4.585938 0.84375 -6.648438 c 1.183593 2.078125 0.785156 4.921875 -0.902344 6.589844 s -4.519531 2.019531 "
    "-6.550781 0.832031 c -2.019532 -1.179687 -3.085938 -3.789062 -2.488282 -6.027344 c -0.570312 2.246094 "
    "0.527344 4.820313 2.53125 5.957032 c 2.007813 1.148437 4.785157 0.757812 6.394532 -0.875 c 1.613281 "
    "-1.628906 1.957031 -4.398438 0.800781 -6.355469 c 1.132813 1.972656 0.746094 4.71875 -0.859375 6.296875 c "
    "-1.597656 1.585938 -4.332031 1.925781 -6.253906 0.789062 c -1.921875 -1.113281 -2.949219 -3.628906 -2.375 "
    "-5.75 c -0.546875 2.128907 0.511718 4.613282 2.414062 5.679688 c 1.898438 1.09375 4.582032 0.71875 6.097656 "
    "-0.835938 c 1.535157 -1.535156 1.863282 -4.207031 0.765626 -6.054687 c 1.074218 1.863281 0.707031 4.507813 "
    "-0.824219 5.996094 c -1.507813 1.511719 -4.140625 1.835937 -5.957031 0.753906 c -1.820313 -1.050781 -2.808594 "
    "-3.472656 -2.257813 -5.476563 c -0.523437 2.011719 0.496094 4.402344 2.300781 5.40625 c 1.789063 1.039063 "
    "4.371094 0.675782 5.800782 -0.796874 c 1.457031 -1.449219 1.769531 -4.019532 0.722656 -5.761719 c 1.023437 "
    "1.757812 0.667968 4.304687 -0.78125 5.703125 c -1.417969 1.429687 -3.957032 1.742187 -5.660156 0.710937 c "
    "-1.722657 -0.980469 -2.671876 -3.3125 -2.144532 -5.203125 c -0.503906 1.894532 0.484375 4.199219 2.183594 "
    "5.132813 c 1.683594 0.988281 4.167969 0.640625 5.503906 -0.757813 c 1.378906 -1.355468 1.679688 -3.828125 "
    "0.6875 -5.460937 c 0.96875 1.648437 0.625 4.09375 -0.746094 5.402343 c -1.328124 1.351563 -3.765624 1.648438 "
    "-5.363281 0.675782 c -1.621093 -0.917969 -2.535156 -3.15625 -2.027343 -4.929688 c -0.480469 1.78125 0.46875 "
    "3.988282 2.070312 4.859375 c 1.574219 0.933594 3.957031 0.597657 5.207031 -0.71875 c 1.296875 -1.269531 "
    "1.585938 -3.640625 0.644531 -5.167969 c 0.917969 1.542969 0.585938 3.890626 -0.703124 5.109376 c -1.238282 "
    "1.269531 -3.578126 1.554687 -5.066407 0.632812 c -1.523437 -0.847656 -2.398437 -3 -1.914062 -4.652344 c "
    "-0.457031 1.660156 0.453125 3.777344 1.953125 4.582032 c 1.46875 0.878906 3.753906 0.554687 4.910156 "
    "-0.679688 c 1.214844 -1.175781 1.492188 -3.449219 0.605469 -4.867188 c 0.875 1.425782 0.578125 3.683594 "
    "-0.636719 4.835938 c -1.148438 1.214844 -3.410156 1.511719 -4.835938 0.636719 c -1.46875 -0.796875 -2.34375 "
    "-2.90625 -1.867187 -4.507813 c 0.390625 -1.625 2.199219 -3.011718 3.871094 -2.96875 v -0.003906 c 0.8125 0 "
    "1.472656 -0.660156 1.472656 -1.472656 s -0.660156 -1.472656 -1.472656 -1.472656 z m 0 0";

// Appends an outline in the path syntax the outline above uses (moves,
// lines, cubic and smooth cubic curves, vertical and horizontal lines,
// close; absolute or relative) to the path of `cr`.
void appendOutline(const Cairo::RefPtr<Cairo::Context>& cr, const char* d) {
  double x = 0, y = 0, startX = 0, startY = 0;
  double lastCtrlX = 0, lastCtrlY = 0;
  bool lastWasCurve = false;
  char command = 0;
  const char* p = d;
  auto skipSpace = [&] {
    while (*p && (std::isspace(static_cast<unsigned char>(*p)) || *p == ',')) ++p;
  };
  auto number = [&](double& out) {
    skipSpace();
    char* end = nullptr;
    out = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    return true;
  };
  for (;;) {
    skipSpace();
    if (!*p) break;
    if (std::isalpha(static_cast<unsigned char>(*p))) command = *p++;
    const bool rel = std::islower(static_cast<unsigned char>(command));
    const double ox = rel ? x : 0, oy = rel ? y : 0;
    switch (std::tolower(static_cast<unsigned char>(command))) {
      case 'm': {
        double a, b;
        if (!number(a) || !number(b)) return;
        x = ox + a, y = oy + b;
        startX = x, startY = y;
        cr->move_to(x, y);
        // Pairs after a move are lines.
        command = rel ? 'l' : 'L';
        lastWasCurve = false;
        break;
      }
      case 'l': {
        double a, b;
        if (!number(a) || !number(b)) return;
        x = ox + a, y = oy + b;
        cr->line_to(x, y);
        lastWasCurve = false;
        break;
      }
      case 'h': {
        double a;
        if (!number(a)) return;
        x = (rel ? x : 0) + a;
        cr->line_to(x, y);
        lastWasCurve = false;
        break;
      }
      case 'v': {
        double b;
        if (!number(b)) return;
        y = (rel ? y : 0) + b;
        cr->line_to(x, y);
        lastWasCurve = false;
        break;
      }
      case 'c': {
        double v[6];
        for (double& n : v)
          if (!number(n)) return;
        lastCtrlX = ox + v[2], lastCtrlY = oy + v[3];
        x = ox + v[4], y = oy + v[5];
        cr->curve_to(ox + v[0], oy + v[1], lastCtrlX, lastCtrlY, x, y);
        lastWasCurve = true;
        break;
      }
      case 's': {
        double v[4];
        for (double& n : v)
          if (!number(n)) return;
        // The first control point mirrors the previous curve's last one.
        const double c1x = lastWasCurve ? 2 * x - lastCtrlX : x;
        const double c1y = lastWasCurve ? 2 * y - lastCtrlY : y;
        lastCtrlX = ox + v[0], lastCtrlY = oy + v[1];
        x = ox + v[2], y = oy + v[3];
        cr->curve_to(c1x, c1y, lastCtrlX, lastCtrlY, x, y);
        lastWasCurve = true;
        break;
      }
      case 'z':
        cr->close_path();
        x = startX, y = startY;
        lastWasCurve = false;
        break;
      default:
        return;
    }
  }
}

}  // namespace

Spinner::Spinner() {
  property_active().signal_changed().connect([this] {
    startUs_ = -1;
    turn_ = 0;
    followState();
    queue_draw();
  });
}

int Spinner::ringPixels(int size) {
  // The theme keeps the outline in a folder for sizes 16 to 32; GTK renders
  // it at the nearest of those and centres it in the box.
  return std::clamp(size, 16, 32);
}

Cairo::RefPtr<Cairo::ImageSurface> Spinner::ringMask(int px) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px, px);
  auto cr = Cairo::Context::create(surface);
  cr->scale(px / 16.0, px / 16.0);
  appendOutline(cr, kRingOutline);
  cr->set_fill_rule(Cairo::FILL_RULE_WINDING);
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

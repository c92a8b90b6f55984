/*
 * Draws the window's frame and turns presses on it into window actions. The layout stacks a title
 * strip over a body that starts below it, and paints the frame colour, the content and then the
 * border. A press on the strip starts a move, while the two round buttons keep their own presses
 * and call back into the layout to minimise or close. Moving and minimising go through the window
 * manager when there is one and through GTK otherwise.
 */
#include "ui/widgets/desktop_layout.h"

#include <atk/atk.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <cmath>

#include "core/themes/premium_ui_tokens.h"
#include "platform/async/spawn.h"
#include "platform/plugins/window_manager.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/painting.h"

namespace nelvo {

using platform::Color;
using platform::kBlack;
using platform::kWhite;

namespace {

// Does nothing while the widget has no window, so both callers wait for realize.
void setCursor(Gtk::Widget& widget, const char* name) {
  auto window = widget.get_window();
  if (!window) return;
  window->set_cursor(Gdk::Cursor::create(widget.get_display(), name));
}

}  // namespace

DesktopWindowButton::DesktopWindowButton(Icon icon, std::string label, bool isDark, std::function<void()> onPressed)
    : icon_(icon),
      label_(std::move(label)),
      dark_(isDark),
      onPressed_(std::move(onPressed)),
      hover_(*this, platform::Millis(120)) {
  set_size_request(18, 18);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  hover_.setCurve(platform::Curve::kEaseOut);
  hoverRedraw_ = hover_.addListener([this] { queue_draw(); });
  set_tooltip_text(label_);
  // The button is drawn by hand and holds no text widget, so assistive tools get its name and role
  // from here.
  if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_name(acc, label_.c_str());
    atk_object_set_role(acc, ATK_ROLE_PUSH_BUTTON);
  }
}

// Blends from a faint idle tint to the opaque hover colour by the animation's value: in the dark
// theme 0 gives white at 0.07 opacity, and 1 gives the solid hover colour of this icon.
Color DesktopWindowButton::currentFill() const {
  const Color idle = dark_ ? kWhite.withOpacity(0.07) : kBlack.withOpacity(0.05);
  const Color hot = Color(icon_ == Icon::kClose ? 0xFFE81123u : 0xFFE19213u);
  return idle.lerp(hot, hover_.value());
}

Color DesktopWindowButton::currentBorder() const {
  const Color idle = dark_ ? kWhite.withOpacity(0.14) : kBlack.withOpacity(0.10);
  const Color hot = Color(icon_ == Icon::kClose ? 0xFFE81123u : 0xFFE19213u);
  return idle.lerp(hot, hover_.value());
}

Color DesktopWindowButton::currentIcon() const {
  const Color idle = Color(0xFFF0F4F8u).withOpacity(dark_ ? 0.88 : 0.72);
  return idle.lerp(kWhite, hover_.value());
}

void DesktopWindowButton::on_realize() {
  Gtk::DrawingArea::on_realize();
  setCursor(*this, "pointer");
}

bool DesktopWindowButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double cx = w / 2, cy = h / 2, r = 9;
  // Radius 8.5 with a 1-pixel outline reaches 9, half of the 18-pixel button, so the stroke is not
  // cut off at the edge.
  cr->arc(cx, cy, r - 0.5, 0, 2 * M_PI);
  platform::setSourceColor(cr, currentFill());
  cr->fill_preserve();
  platform::setSourceColor(cr, currentBorder());
  cr->set_line_width(1);
  cr->stroke();
  // The 8-pixel icon, centred.
  platform::setSourceColor(cr, currentIcon());
  cr->set_line_width(1.4);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  if (icon_ == Icon::kMinimize) {
    cr->move_to(cx - 4, cy);
    cr->line_to(cx + 4, cy);
  } else {
    cr->move_to(cx - 3.5, cy - 3.5);
    cr->line_to(cx + 3.5, cy + 3.5);
    cr->move_to(cx + 3.5, cy - 3.5);
    cr->line_to(cx - 3.5, cy + 3.5);
  }
  cr->stroke();
  return true;
}

void DesktopWindowButton::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  if (hovered) hover_.forward();
  else hover_.reverse();
}

bool DesktopWindowButton::on_enter_notify_event(GdkEventCrossing*) {
  setHovered(true);
  return true;
}

bool DesktopWindowButton::on_leave_notify_event(GdkEventCrossing*) {
  setHovered(false);
  // A press that leaves the button is forgotten: dragging back in and releasing does not count as
  // a tap.
  pressed_ = false;
  return true;
}

bool DesktopWindowButton::on_button_press_event(GdkEventButton* event) {
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) pressed_ = true;
  return true;  // never reaches the drag strip below
}

bool DesktopWindowButton::on_button_release_event(GdkEventButton* event) {
  // GTK sends the release to the pressed widget even when the pointer is outside it, so the
  // position is tested. In a button 18 pixels wide x = 17.9 is inside and x = 18 is not.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height();
  const bool tap = pressed_ && inside && event->button == GDK_BUTTON_PRIMARY;
  pressed_ = false;
  if (tap && onPressed_) onPressed_();
  return true;
}

DesktopLayout::DesktopLayout(Gtk::Widget* app, std::shared_ptr<platform::WindowManager> windowManager, bool isDark)
    : dark_(isDark), windowManager_(std::move(windowManager)) {
  // Inside the frame everything runs left to right, whatever the language.
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
  set_direction(Gtk::TEXT_DIR_LTR);
  get_style_context()->add_class("nelvo-desktop-layout");

  auto* body = Gtk::manage(new platform::BareBox(Gtk::ORIENTATION_VERTICAL));
  // The strip is an overlay and takes no room from the body, so this margin is what keeps the
  // application below it.
  body->set_margin_top(kTitleBarHeight);
  if (app) body->pack_start(*app, true, true);
  add(*body);

  // With no visible window the strip paints no background of its own and the frame colour shows
  // through.
  strip_.set_visible_window(false);
  strip_.set_size_request(-1, kTitleBarHeight);
  strip_.set_valign(Gtk::ALIGN_START);
  strip_.set_halign(Gtk::ALIGN_FILL);
  strip_.get_style_context()->add_class("nelvo-title-strip");
  strip_.add_events(Gdk::BUTTON_PRESS_MASK);
  strip_.signal_realize().connect([this] { setCursor(strip_, "move"); });
  // Runs ahead of the default handler. Other mouse buttons and the extra event of a double click
  // pass on unhandled, and presses on the two round buttons never get here because those buttons
  // consume them.
  strip_.signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
        startDrag(event);
        return true;
      },
      false);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  buttons->set_direction(Gtk::TEXT_DIR_LTR);
  buttons->set_halign(Gtk::ALIGN_END);
  buttons->set_valign(Gtk::ALIGN_START);
  buttons->set_margin_top(8);
  buttons->set_margin_end(8);
  minimize_ = Gtk::manage(new DesktopWindowButton(DesktopWindowButton::Icon::kMinimize, "Minimize", dark_,
                                                  [this] { minimizeWindow(); }));
  close_ = Gtk::manage(
      new DesktopWindowButton(DesktopWindowButton::Icon::kClose, "Close", dark_, [this] { closeWindow(); }));
  buttons->pack_start(*minimize_, false, false);
  buttons->pack_start(*close_, false, false);
  auto* stripRow = Gtk::manage(new Gtk::Overlay());
  // The blank main child gives the row its 32 pixels. The buttons float over it at the right end
  // and reach 8 + 18 = 26 pixels down, which stays inside the strip.
  auto* filler = Gtk::manage(new Gtk::Box());
  filler->set_size_request(-1, kTitleBarHeight);
  stripRow->add(*filler);
  stripRow->add_overlay(*buttons);
  strip_.add(*stripRow);
  add_overlay(strip_);
  show_all();
}

Color DesktopLayout::frameColor() const { return Color(dark_ ? 0xFF005CE5u : 0xFF3A7AEFu); }

Color DesktopLayout::borderColor() const {
  return PremiumUiTokens::textPrimary(dark_).withOpacity(dark_ ? 0.14 : 0.10);
}

bool DesktopLayout::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // A repaint away from the rounded corners and the border (a clock
  // ticking, a tile changing) needs neither: a clip shaped by a path makes
  // cairo mask every layer drawn under it.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cr->get_clip_extents(x0, y0, x1, y1);
  const double corner = kCornerRadius + 1;
  const bool clearOfBorder = x0 >= 1 && y0 >= 1 && x1 <= w - 1 && y1 <= h - 1;
  // Being clear of the corners along one axis is enough. In a 400 by 600 window a repaint of x 5
  // to 100 and y 20 to 40 passes on y, since 20 >= 11 and 40 <= 589, and takes the short path.
  const bool clearOfCorners = (x0 >= corner && x1 <= w - corner) || (y0 >= corner && y1 <= h - corner);
  if (clearOfBorder && clearOfCorners) {
    platform::setSourceColor(cr, frameColor());
    cr->paint();
    Gtk::Overlay::on_draw(cr);
    return true;
  }
  cr->save();
  platform::roundedRectPath(cr, 0, 0, w, h, kCornerRadius);
  cr->clip();
  platform::setSourceColor(cr, frameColor());
  cr->paint();
  Gtk::Overlay::on_draw(cr);  // content clipped to the rounded corners
  // The rounded clip ends before the border is drawn; under it the border's outer edge would be
  // masked as well.
  cr->restore();
  // Inset by half a pixel so that the 1-pixel line covers just the outermost pixels. The radius
  // shrinks by the same half, to 9.5, which keeps the line parallel to the clipped edge.
  platform::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, kCornerRadius - 0.5);
  platform::setSourceColor(cr, borderColor());
  cr->set_line_width(1);
  cr->stroke();
  return true;
}

// The manager's move is a task that is started and not waited for. GTK's own move needs the
// button, the root position and the time of the press that began it.
void DesktopLayout::startDrag(GdkEventButton* event) {
  if (windowManager_) {
    platform::spawn(windowManager_->startDragging());
    return;
  }
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    window->begin_move_drag(static_cast<int>(event->button), static_cast<int>(event->x_root),
                            static_cast<int>(event->y_root), event->time);
}

void DesktopLayout::minimizeWindow() {
  if (windowManager_) {
    platform::spawn(windowManager_->minimize());
    return;
  }
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->iconify();
}

// Goes through GTK even when a window manager was given, and does nothing if the layout is not
// inside a window.
void DesktopLayout::closeWindow() {
  // A close request, as from the window manager: with closing prevented the
  // window service receives it and hides the window to the tray.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) gtk_window_close(window->gobj());
}

}  // namespace nelvo

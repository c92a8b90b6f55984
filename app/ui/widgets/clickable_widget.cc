/*
 * Makes one child a press area with tap, long press, keyboard activation, press feedback and a
 * focus ring. A primary press sets pressed_; a recognised hold sets longPressed_, so that the
 * release runs no tap; leaving, unmapping or disabling drops the press. These changes steer
 * animation controllers whose listeners ask for a redraw, and on_draw() reads the current values.
 * Actions are copied before they run, and no member is touched after them.
 */
#include "ui/widgets/clickable_widget.h"

#include <algorithm>
#include <cmath>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "platform/ui/focus_ring.h"
#include "platform/ui/hand_cursor.h"
#include "platform/ui/haptics.h"
#include "platform/ui/painting.h"

namespace nelvo {

using platform::AnimationController;
using platform::Curve;
using platform::Millis;

ClickableWidget::ClickableWidget(Gtk::Widget* child, std::function<void()> onTap, bool enabled)
    : onTap_(std::move(onTap)), enabled_(enabled) {
  // Without a visible window the box takes its events through an input-only one and adds no
  // background.
  set_visible_window(false);
  set_above_child(true);  // the whole area takes the gestures, not the child's own controls
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK |
             Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
  // A press does not take the focus (a field keeps it); Tab reaches the area.
  set_focus_on_click(false);
  updateFocusable();
  if (child) add(*child);
  ensureControllers();
  longPress_ = Gtk::GestureLongPress::create(*this);
  longPress_->set_propagation_phase(Gtk::PHASE_BUBBLE);
  longPress_->signal_pressed().connect([this](double, double) { onLongPressRecognised(); });
}

void ClickableWidget::onLongPressRecognised() {
  // Only a primary press sets pressed_, so a hold after a dropped press does nothing.
  if (!enabled_ || !pressed_) return;
  // The hold wins over the tap: the child returns to its size now and the
  // release runs nothing.
  longPressed_ = true;
  // This clears pressed_ but leaves longPressed_, which the release handler looks at first.
  cancelPress();
  platform::Haptics::longPress();
  if (onLongPress_) {
    auto hold = onLongPress_;  // the action may destroy this widget
    hold();
  }
}

void ClickableWidget::ensureControllers() {
  if (scale_) return;
  scale_ = std::make_unique<AnimationController>(*this, Millis(kPressMs));
  scale_->setCurve(Curve::kEaseInOut);
  // The range runs from the disabled opacity to 1, so forward() fades in and reverse() fades out.
  // The value is then set to the end that matches enabled_, so the widget does not start with a
  // fade.
  opacity_ = std::make_unique<AnimationController>(*this, Millis(kPressMs), kDisabledOpacity, 1.0);
  opacity_->setValue(enabled_ ? 1.0 : kDisabledOpacity);
  scaleRedraw_ = scale_->addListener([this] { queue_draw(); });
  opacityRedraw_ = opacity_->addListener([this] { queue_draw(); });
}

void ClickableWidget::on_map() {
  ensureControllers();
  Gtk::EventBox::on_map();
}

void ClickableWidget::on_unmap() {
  // A view leaving the screen drops a press in progress.
  if (scale_) {
    // Set outright, not reversed, so the widget is at rest when it is mapped again.
    scale_->setValue(0);
    if (rippleFade_) rippleFade_->setValue(0);
    pressed_ = false;
  }
  Gtk::EventBox::on_unmap();
}

void ClickableWidget::setPressFeedback(PressFeedback feedback, double cornerRadius) {
  feedback_ = feedback;
  rippleRadius_ = cornerRadius;
  // Made once, on the first choice of the ripple. The press handlers use rippleFade_ unchecked in
  // that mode, so feedback_ must not become kRipple by another way.
  if (feedback_ == PressFeedback::kRipple && !rippleSpread_) {
    rippleSpread_ = std::make_unique<AnimationController>(*this, Millis(kRippleSpreadMs));
    rippleSpread_->setCurve(Curve::kEaseOutCubic);
    rippleFade_ = std::make_unique<AnimationController>(*this, Millis(kRippleFadeMs));
    rippleRedraw_ = rippleSpread_->addListener([this] { queue_draw(); });
    rippleFadeRedraw_ = rippleFade_->addListener([this] { queue_draw(); });
  }
}

double ClickableWidget::rippleSpread() const { return rippleSpread_ ? rippleSpread_->value() : 0.0; }

double ClickableWidget::rippleOpacity() const {
  return rippleFade_ && rippleSpread() > 0 ? kRippleOpacity * rippleFade_->value() : 0.0;
}

void ClickableWidget::startRipple(double x, double y) {
  rippleX_ = x;
  rippleY_ = y;
  // The ripple stays at full strength while the button is down and fades from release or cancel;
  // the spread restarts at 0 for each press.
  rippleFade_->setValue(1.0);
  rippleSpread_->forward(0.0);
}

void ClickableWidget::drawRipple(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double alpha = rippleOpacity();
  if (alpha <= 0) return;
  const double w = get_allocated_width(), h = get_allocated_height();
  // It spreads until it covers the corner farthest from the press.
  const double reach = std::max({std::hypot(rippleX_, rippleY_), std::hypot(w - rippleX_, rippleY_),
                                 std::hypot(rippleX_, h - rippleY_), std::hypot(w - rippleX_, h - rippleY_)});
  cr->save();
  platform::roundedRectPath(cr, 0, 0, w, h, rippleRadius_);
  cr->clip();
  cr->set_source_rgba(1, 1, 1, alpha);
  // In an area of 100 by 40 pressed at (10, 20) the farthest corner is hypot(90, 20), about 92.2
  // away, so half the spread gives a radius of 46.1.
  cr->arc(rippleX_, rippleY_, std::max(1.0, reach * rippleSpread()), 0, 2 * M_PI);
  cr->fill();
  cr->restore();
}

double ClickableWidget::currentScale() const {
  // The controller's 0 is rest and gives 1.0; its 1 is fully pressed and gives kPressedScale.
  return 1.0 + (kPressedScale - 1.0) * (scale_ ? scale_->value() : 0.0);
}

void ClickableWidget::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // The release handler does no more than swallow the event once the widget is disabled, so the
  // press feedback has to be undone here.
  if (!enabled) cancelPress();
  if (enabled) opacity_->forward();
  else opacity_->reverse();
  updateCursor();
  updateFocusable();
}

void ClickableWidget::on_realize() {
  Gtk::EventBox::on_realize();
  // The cursor belongs to a window that exists only after the base class has realised the widget.
  updateCursor();
}

GdkWindow* ClickableWidget::inputWindow() const { return platform::eventBoxInputWindow(*this); }

void ClickableWidget::updateCursor() { platform::setHandCursor(*this, enabled_); }

bool ClickableWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double s = currentScale();
  const double w = get_allocated_width(), h = get_allocated_height();
  const double alpha = currentOpacity();
  cr->save();
  if (s != 1.0) {
    // Scales about the centre; without the two moves the child would shrink towards its top left
    // corner.
    cr->translate(w / 2, h / 2);
    cr->scale(s, s);
    cr->translate(-w / 2, -h / 2);
  }
  // Drawn as one group, overlapping parts of the child fade together instead of showing through
  // each other.
  if (alpha < 1.0) cr->push_group();
  Gtk::EventBox::on_draw(cr);
  if (alpha < 1.0) {
    cr->pop_group_to_source();
    cr->paint_with_alpha(alpha);
  }
  cr->restore();
  // The ripple and the ring come after restore(), so they are neither scaled nor faded with the
  // child.
  if (feedback_ == PressFeedback::kRipple) drawRipple(cr);
  if (focusRingShown()) drawFocusRing(cr);
  return true;
}

void ClickableWidget::drawFocusRing(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // An area of 40 by 12 with no corner radius gets 6, half its height; a larger rippleRadius_
  // wins.
  platform::drawFocusRing(cr, w, h, std::max(rippleRadius_, std::min({8.0, w / 2, h / 2})));
}

void ClickableWidget::updateFocusable() { set_can_focus(enabled_ && static_cast<bool>(onTap_)); }

bool ClickableWidget::on_focus_in_event(GdkEventFocus* event) {
  focusByKeyboard_ = platform::focusMovedByKeyboard();
  queue_draw();
  return Gtk::EventBox::on_focus_in_event(event);
}

bool ClickableWidget::on_focus_out_event(GdkEventFocus* event) {
  focusByKeyboard_ = false;
  queue_draw();
  return Gtk::EventBox::on_focus_out_event(event);
}

bool ClickableWidget::on_key_press_event(GdkEventKey* event) {
  // The mask leaves out Caps Lock and Num Lock, so Enter works with them on, while Ctrl+Enter goes
  // to the base class.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool activate = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                        event->keyval == GDK_KEY_ISO_Enter || event->keyval == GDK_KEY_space ||
                        event->keyval == GDK_KEY_KP_Space;
  if (!activate || modifiers != 0) return Gtk::EventBox::on_key_press_event(event);
  if (enabled_ && onTap_) {
    auto tap = onTap_;  // the tap may destroy this widget
    tap();
  }
  return true;
}

void ClickableWidget::cancelPress() {
  if (!pressed_) return;
  pressed_ = false;
  if (feedback_ == PressFeedback::kRipple) rippleFade_->reverse();
  else scale_->reverse();
}

bool ClickableWidget::on_button_press_event(GdkEventButton* event) {
  // The toolkit's own handler feeds the long-press gesture; the press itself
  // stays here and goes no further.
  if (enabled_) Gtk::EventBox::on_button_press_event(event);
  // A disabled area swallows the event. An enabled one passes on other buttons and the extra
  // double-click event, which is not a GDK_BUTTON_PRESS.
  if (!enabled_ || event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return !enabled_;
  pressed_ = true;
  longPressed_ = false;
  if (feedback_ == PressFeedback::kRipple) startRipple(event->x, event->y);
  else scale_->forward();
  return true;
}

bool ClickableWidget::on_button_release_event(GdkEventButton* event) {
  if (enabled_) Gtk::EventBox::on_button_release_event(event);
  // The hold has already cleared pressed_, so without this branch the test below would pass the
  // release on to the parents.
  if (enabled_ && longPressed_ && event->button == GDK_BUTTON_PRIMARY) {
    longPressed_ = false;
    return true;
  }
  if (!enabled_ || !pressed_ || event->button != GDK_BUTTON_PRIMARY) return !enabled_;
  pressed_ = false;
  if (feedback_ == PressFeedback::kRipple) rippleFade_->reverse();
  else scale_->reverse();
  // A release can arrive from outside the area, as the press grabs the pointer. At a width of 100,
  // x = 99.5 still taps and x = 100 does not.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height();
  if (inside && onTap_) {
    auto tap = onTap_;  // the tap may destroy this widget
    tap();
  }
  return true;
}

bool ClickableWidget::on_enter_notify_event(GdkEventCrossing*) {
  if (enabled_) platform::Haptics::selectionClick();
  return false;
}

bool ClickableWidget::on_leave_notify_event(GdkEventCrossing* event) {
  // A touch dragged away cancels the press (no tap on release).
  if (event->mode == GDK_CROSSING_NORMAL) cancelPress();
  return false;
}

}  // namespace nelvo

#pragma once
// Makes any view a pointer-friendly button: hand cursor, a small press-in
// scale, dimming when disabled, haptic hooks.
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturelongpress.h>

#include <functional>
#include <memory>

#include "platform/ui/animation_controller.h"

namespace nelvo {

class ClickableWidget : public Gtk::EventBox {
 public:
  // How a press shows: the child shrinks a little, or a ripple spreads from
  // the pressed point over the whole area (rows and buttons of the kit).
  enum class PressFeedback { kScale, kRipple };
  static constexpr int kPressMs = 150;
  static constexpr int kRippleSpreadMs = 300;
  static constexpr int kRippleFadeMs = 250;
  static constexpr double kRippleOpacity = 0.14;
  static constexpr double kPressedScale = 0.95;
  static constexpr double kDisabledOpacity = 0.6;

  // `child` is a managed widget.
  ClickableWidget(Gtk::Widget* child, std::function<void()> onTap, bool enabled = true);

  void setEnabled(bool enabled);
  // `cornerRadius` rounds the ripple's area to the shape drawn under it.
  void setPressFeedback(PressFeedback feedback, double cornerRadius = 0);
  PressFeedback pressFeedback() const { return feedback_; }
  // The ripple drawn now: how far it has spread (0..1) and its opacity (0 when none).
  double rippleSpread() const;
  double rippleOpacity() const;
  bool enabled() const { return enabled_; }
  void setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    updateFocusable();
  }
  // Whether the keyboard's focus ring is drawn around the area now: the
  // widget has the focus and reached it by the keyboard (Tab), not by a press.
  bool focusRingShown() const { return has_focus() && focusByKeyboard_; }
  // Runs when a press is held for the desktop's long-press time; that press
  // then ends without a tap.
  void setOnLongPress(std::function<void()> onLongPress) { onLongPress_ = std::move(onLongPress); }
  // The scale the child is drawn at now (1.0 at rest, 0.95 fully pressed).
  double currentScale() const;
  // The opacity the child is drawn at now (1.0 enabled, 0.6 disabled).
  double currentOpacity() const { return opacity_ ? opacity_->value() : 1.0; }
  platform::AnimationController* scaleController() { return scale_.get(); }
  // The window that takes this widget's pointer events (and shows its cursor).
  GdkWindow* inputWindow() const;
  platform::AnimationController* opacityController() { return opacity_.get(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;
  void on_map() override;
  void on_unmap() override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus_in_event(GdkEventFocus* event) override;
  bool on_focus_out_event(GdkEventFocus* event) override;

 private:
  void ensureControllers();
  void updateCursor();
  void updateFocusable();
  void drawFocusRing(const Cairo::RefPtr<Cairo::Context>& cr);
  void cancelPress();
  void onLongPressRecognised();
  void startRipple(double x, double y);
  void drawRipple(const Cairo::RefPtr<Cairo::Context>& cr);

  std::function<void()> onTap_;
  std::function<void()> onLongPress_;
  bool enabled_;
  bool pressed_ = false;
  bool longPressed_ = false;
  bool focusByKeyboard_ = false;
  std::unique_ptr<platform::AnimationController> scale_;    // 0 = rest, 1 = pressed
  std::unique_ptr<platform::AnimationController> opacity_;  // the drawn opacity
  platform::ListenerHandle scaleRedraw_, opacityRedraw_;
  PressFeedback feedback_ = PressFeedback::kScale;
  double rippleRadius_ = 0;
  double rippleX_ = 0, rippleY_ = 0;
  std::unique_ptr<platform::AnimationController> rippleSpread_;  // 0..1 while it spreads
  std::unique_ptr<platform::AnimationController> rippleFade_;    // 1 while held, to 0 after
  platform::ListenerHandle rippleRedraw_, rippleFadeRedraw_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
};

}  // namespace nelvo

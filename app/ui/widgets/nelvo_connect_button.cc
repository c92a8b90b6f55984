/*
 * Turns the screen's inputs into the eye's phase, its drawing scale and the cursor. update()
 * stores new inputs and refreshes all three, while hover events and pulse ticks go through apply()
 * and change the scale alone. The event box receives the pointer in place of the eye and runs the
 * tap action on release.
 */
#include "ui/widgets/nelvo_connect_button.h"

#include "platform/ui/hand_cursor.h"

namespace nelvo {

NelvoEyePhase NelvoConnectButton::_eyePhase(bool idle, bool connecting, bool error) {
  if (connecting) return NelvoEyePhase::connecting;
  if (error) return NelvoEyePhase::error;
  if (idle) return NelvoEyePhase::idle;
  return NelvoEyePhase::connected;
}

double NelvoConnectButton::hoverFactor(bool hovered, bool enabled, bool connecting) {
  return hovered && enabled && !connecting ? kHoverScale : 1.0;
}

// A presentation transition wins even over a connected stage. After that a disconnect intent rules
// out connecting, and a held connect lock counts only while the disconnect lock is free.
VpnVisualPhase NelvoConnectButton::visualPhase(VpnStage stage, bool presentationTransition,
                                               bool disconnectIntent, bool connectUiIntent, bool connectLockHeld,
                                               bool disconnectLockHeld) {
  if (stage == VpnStage::connected && !presentationTransition) return VpnVisualPhase::connected;
  if (presentationTransition) return VpnVisualPhase::connecting;
  if (!disconnectIntent && (connectUiIntent || (connectLockHeld && !disconnectLockHeld)))
    return VpnVisualPhase::connecting;
  return VpnVisualPhase::idle;
}

NelvoConnectButton::NelvoConnectButton(NelvoConnectButtonInputs inputs, UnitRandomSource random)
    : inputs_(std::move(inputs)) {
  set_name("nelvo_connect_button");
  set_visible_window(false);
  // Puts the input window over the eye, so pointer events arrive here.
  set_above_child(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  eye_ = Gtk::make_managed<NelvoEyeConnect>(inputs_.size,
                                            _eyePhase(inputs_.idle, inputs_.connecting, inputs_.error),
                                            std::move(random));
  eye_->set_halign(Gtk::ALIGN_CENTER);
  eye_->set_valign(Gtk::ALIGN_CENTER);
  add(*eye_);
  eye_->show();
  update(inputs_);
}

void NelvoConnectButton::update(NelvoConnectButtonInputs inputs) {
  inputs_ = std::move(inputs);
  // A rebuild with the same controller keeps its listener; another controller, or null, replaces
  // the handle.
  if (inputs_.pulseTicks != listenedPulse_) {
    listenedPulse_ = inputs_.pulseTicks;
    pulseListener_ = inputs_.pulseTicks ? inputs_.pulseTicks->addListener([this] {
      if (inputs_.connecting) apply();
    })
                                        : platform::ListenerHandle{};
  }
  eye_->setSize(inputs_.size);
  eye_->setPhase(_eyePhase(inputs_.idle, inputs_.connecting, inputs_.error));
  apply();
  applyCursor();
}

double NelvoConnectButton::pulseFactor() const {
  return inputs_.connecting && inputs_.pulse ? inputs_.pulse->value() : 1.0;
}

void NelvoConnectButton::apply() { eye_->setDrawScale(scale()); }

void NelvoConnectButton::applyCursor() { platform::setHandCursor(*this, inputs_.enabled); }

// The cursor belongs to a Gdk window, which exists only from here on, so it is applied again.
void NelvoConnectButton::on_realize() {
  Gtk::EventBox::on_realize();
  applyCursor();
}

bool NelvoConnectButton::on_enter_notify_event(GdkEventCrossing* event) {
  // A move to or from a child window is not a real crossing and leaves the hover state alone.
  if (event->detail != GDK_NOTIFY_INFERIOR) {
    hovered_ = true;
    apply();
  }
  return false;
}

bool NelvoConnectButton::on_leave_notify_event(GdkEventCrossing* event) {
  if (event->detail != GDK_NOTIFY_INFERIOR) {
    hovered_ = false;
    apply();
  }
  return false;
}

bool NelvoConnectButton::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1) return false;
  const auto alloc = get_allocation();
  // GTK's grab on press also delivers releases made outside, so dragging off the control before
  // letting go cancels the click.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < alloc.get_width() && event->y < alloc.get_height();
  if (inside && inputs_.enabled && inputs_.onTap) {
    auto tap = inputs_.onTap;  // the action may rebuild this control
    tap();
  }
  return true;
}

}  // namespace nelvo

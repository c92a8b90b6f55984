/*
 * Paints a box somewhere between a plain and a lit look, and opens or closes a body inside it. The
 * first setHighlighted() builds the animation whose listener calls paint(); later calls only move
 * its value. The body's revealer comes from ensureBody(), which has to run before setExpanded()
 * can slide anything.
 */
#include "ui/server_picker/picker_country_card.h"

namespace nelvo {

PickerCountryCard::PickerCountryCard(PickerCardLook look, const char* name) : look_(std::move(look)) {
  box_ = Gtk::manage(new DecoratedBox(look_.plain, Gtk::ORIENTATION_VERTICAL, 0));
  box_->set_name(name);
}

// Blends the looks at `t`, 0 plain to 1 lit: border widths 1 and 2 give 1.5 at 0.5. Both looks
// need a border, and the lit one a glow once `t` is above 0.
void PickerCountryCard::paint(double t) {
  const PickerDecoration& plain = look_.plain;
  const PickerDecoration& lit = look_.lit;
  box_->setDecoration({plain.fill.lerp(lit.fill, t), plain.border->lerp(*lit.border, t),
                       plain.borderWidth + (lit.borderWidth - plain.borderWidth) * t,
                       t > 0 ? std::optional(lit.glow->withOpacity(look_.glowOpacity * t)) : std::nullopt,
                       plain.radius});
}

void PickerCountryCard::setHighlighted(bool on) {
  if (!outline_) {
    // The first look is set at once, whatever the card showed before.
    outline_ = std::make_unique<platform::AnimationController>(*box_, look_.outlineChange);
    if (look_.eased) outline_->setCurve(platform::Curve::kEaseOutCubic);
    // Set before the listener is attached, so this first value does not pass through paint().
    outline_->setValue(on ? 1 : 0);
    outlineListener_ = outline_->addListener([this] {
      const double v = outline_->value();
      paint(look_.eased ? platform::transformCurve(platform::Curve::kEaseOutCubic, v) : v);
    });
    box_->setDecoration(on ? look_.lit : look_.plain);
    highlighted_ = on;
    return;
  }
  if (on == highlighted_) return;
  highlighted_ = on;
  if (box_->get_mapped()) outline_->animateTo(on ? 1 : 0);
  else outline_->setValue(on ? 1 : 0);
}

void PickerCountryCard::ensureBody(Gtk::Widget* inner, std::function<void()> onClosed, platform::AliveToken alive) {
  if (reveal_) return;
  reveal_ = Gtk::manage(new Gtk::Revealer());
  reveal_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  reveal_->set_transition_duration(look_.opening.count());
  reveal_->add(*inner);
  box_->pack_start(*reveal_, Gtk::PACK_SHRINK);
  // The card goes before its widgets when the picker is destroyed: the
  // alive token keeps a late notification away from it.
  reveal_->property_child_revealed().signal_changed().connect(
      platform::guard(std::move(alive), [this, onClosed = std::move(onClosed)] {
        // The notification ends openings as well as closings, hence both checks.
        if (!reveal_->get_child_revealed() && !expanded_ && onClosed) onClosed();
      }));
  reveal_->show_all();
}

bool PickerCountryCard::setExpanded(bool open, std::optional<bool> animate) {
  if (open == expanded_) return false;
  // Recorded before set_reveal_child(): with a duration of 0 the notification can arrive inside
  // that call, and its handler reads this flag.
  expanded_ = open;
  if (!reveal_) return true;
  if (animate) reveal_->set_transition_duration(*animate ? look_.opening.count() : 0);
  reveal_->set_reveal_child(open);
  return true;
}

}  // namespace nelvo

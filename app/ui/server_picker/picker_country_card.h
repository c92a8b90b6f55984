#pragma once
// A country's card in either picker: the rounded box under its header, the
// outline that marks the country holding the selected server (it fades in
// and out), and the body that opens under the header. The body is made with
// the first opening: closed countries keep no revealer and so no windows of
// their own to realise and move.
#include <gtkmm/revealer.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/change_notifier.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

struct PickerCardLook {
  PickerDecoration plain;
  PickerDecoration lit;
  // The glow's opacity once fully lit.
  double glowOpacity = 0;
  platform::Millis outlineChange{220};
  // The outline follows an ease-out curve instead of a straight line.
  bool eased = false;
  platform::Millis opening{240};
};

class PickerCountryCard {
 public:
  // The box is managed: it goes with the list it is put in.
  PickerCountryCard(PickerCardLook look, const char* name);

  DecoratedBox& box() const { return *box_; }
  bool highlighted() const { return highlighted_; }
  // Shows or hides the outline; animated while the card is on screen.
  void setHighlighted(bool on);

  // Makes the body with `inner` in it, once. `onClosed` runs when a closing
  // has finished (the body is out of sight) while `alive` lasts.
  void ensureBody(Gtk::Widget* inner, std::function<void()> onClosed, platform::AliveToken alive);
  Gtk::Revealer* body() const { return reveal_; }
  bool expanded() const { return expanded_; }
  // Opens or closes the body (made by ensureBody first); `animate` false
  // opens or closes it at once, none keeps the last choice. Returns whether
  // anything changed.
  bool setExpanded(bool open, std::optional<bool> animate);
  // Whether the body is shown or still sliding.
  bool moving() const { return reveal_ && reveal_->get_reveal_child() != reveal_->get_child_revealed(); }

 private:
  void paint(double t);
  PickerCardLook look_;
  DecoratedBox* box_;
  Gtk::Revealer* reveal_ = nullptr;
  bool highlighted_ = false;
  bool expanded_ = false;
  std::unique_ptr<platform::AnimationController> outline_;
  platform::ListenerHandle outlineListener_;
};

}  // namespace nelvo

/*
 * Builds a dialog's pill-shaped action from a wrapping label on a filled box, and centres the text
 * lines of dialogs. Taps are left to the base class, which gets the callback but no child; the
 * finished box is added at the end of the constructor.
 */
#include "ui/widgets/dialog_pill_button.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/css.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {

Gtk::Label* centredDialogText(Gtk::Label* label, int maxChars) {
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_max_width_chars(maxChars);
  return label;
}

DialogPillButton::DialogPillButton(const std::string& text, platform::Color fill, platform::Color textColor,
                                   std::function<void()> onPressed)
    : ClickableWidget(nullptr, std::move(onPressed)) {
  auto* surface = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // The height is a minimum: a label that wraps to more lines can make the pill taller than 48
  // pixels.
  surface->set_size_request(-1, kHeight);
  const BoxDecoration pill{fill, std::nullopt, 0, std::nullopt, true};
  platform::setWidgetCss(*surface, pill.css() + " padding: 0 20px;");
  label_ = Gtk::manage(new Gtk::Label());
  label_->set_text(text);
  label_->set_name(kLabelName);
  label_->set_line_wrap(true);
  label_->set_justify(Gtk::JUSTIFY_CENTER);
  label_->set_max_width_chars(24);
  PremiumUiTokens::applyTextStyle(*label_, kitTextStyle(15, 700, textColor));
  surface->set_center_widget(*label_);
  add(*surface);
  set_hexpand(true);
  show_all();
}

}  // namespace nelvo

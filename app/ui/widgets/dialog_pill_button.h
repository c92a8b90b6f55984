#pragma once
// Parts of the shared dialogs: the full-width, fully rounded action (one text
// on a solid fill: brand yellow with dark text, black with white text) and
// the centred text lines.
#include <functional>
#include <string>

#include "platform/ui/color.h"
#include "ui/widgets/clickable_widget.h"

namespace Gtk {
class Label;
}

namespace nelvo {

// Centres a wrapping label's lines and the label in its column; `maxChars`
// keeps its width request modest (it wraps to the width it gets).
Gtk::Label* centredDialogText(Gtk::Label* label, int maxChars = 30);

class DialogPillButton : public ClickableWidget {
 public:
  static constexpr const char* kLabelName = "dialog_pill_label";
  static constexpr int kHeight = 48;
  DialogPillButton(const std::string& text, platform::Color fill, platform::Color textColor,
                   std::function<void()> onPressed);
  Gtk::Label* label() const { return label_; }

 private:
  Gtk::Label* label_ = nullptr;
};

}  // namespace nelvo

#pragma once
// The full-width, fully rounded action of the shared dialogs: one text on a
// solid fill (brand yellow with dark text, black with white text).
#include <functional>
#include <string>

#include "platform/ui/color.h"
#include "ui/widgets/clickable_widget.h"

namespace Gtk {
class Label;
}

namespace nelvo {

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

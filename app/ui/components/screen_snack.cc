/*
 * Looks up the overlay from the given widget and hands it a single set of snack bar options.
 */
#include "ui/components/screen_snack.h"

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/overlay.h"

namespace nelvo {

void showScreenSnack(Gtk::Widget& at, const std::string& text, bool error) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(at);
  if (!overlay) return;
  platform::SnackBarOptions options;
  options.message = text;
  // Without an error, kind and background stay at their SnackBarOptions defaults.
  if (error) {
    options.kind = platform::SnackBarKind::kError;
    options.background = PremiumUiTokens::kDestructiveRed;
  }
  overlay->showSnackBar(std::move(options));
}

}  // namespace nelvo

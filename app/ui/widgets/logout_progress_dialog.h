#pragma once
// Covers the application while the user is signed out: a card with a
// spinner and two lines over a dark barrier. Nothing the user does closes
// it; the sign-out flow's replacement of the whole route stack removes it.
// GTK 3 has no backdrop blur, so the card is drawn on a blurred picture of
// the window taken once when the dialog opens.
#include <cairomm/surface.h>

#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class LogoutProgressDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "logout_progress_dialog";
  static constexpr const char* kCardName = "logout_progress_card";
  static constexpr const char* kSpinnerName = "logout_progress_spinner";
  static constexpr const char* kTitleName = "logout_progress_title";
  static constexpr const char* kSubtitleName = "logout_progress_subtitle";
  static constexpr double kBarrierOpacity = 0.55;

  // Opens the dialog above the root navigator of `context`; completes when
  // the dialog has been removed (at once when there is no overlay).
  static platform::Task<void> show(Gtk::Widget& context);

  // `backdrop`: the blurred window picture at 1/kBlurScale of its size (may be null).
  LogoutProgressDialog(Gtk::Widget& context, Cairo::RefPtr<Cairo::ImageSurface> backdrop);

  static constexpr int kBlurScale = 8;
};

}  // namespace nelvo

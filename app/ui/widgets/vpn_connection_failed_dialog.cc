/*
 * Opens a modal failure dialog over the root navigator and waits for it to close. show() asks
 * shouldPresent() about process-wide state, records the opening there, hands the widget to the
 * overlay and awaits the route's result. The OK button closes the modal, which ends that wait and
 * lets the showing flag be cleared.
 */
#include "ui/widgets/vpn_connection_failed_dialog.h"

#include <gtkmm/label.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/dialog_pill_button.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using platform::Millis;

namespace {

struct DialogState {
  bool showing = false;
  std::optional<Millis> lastShown;
};

DialogState& dialogState() {
  static DialogState s;
  return s;
}

// Takes the pointer by value, so the coroutine's own frame keeps the route alive until the result
// arrives.
platform::Task<std::any> waitDialogClosed(std::shared_ptr<platform::ModalRoute> route) {
  std::any result = co_await route->result();
  co_return result;
}

}  // namespace

// The period runs from the opening, not the closing: after an opening at 5000 ms, 6999 is refused
// and 7000 accepted, provided that dialog has closed by then.
bool VpnConnectionFailedDialog::shouldPresent(bool showing, std::optional<Millis> lastShown, Millis now) {
  if (showing) return false;
  // A monotonic "now" is never earlier; were it so, it still counts as inside.
  if (lastShown && now - *lastShown < kQuietPeriod) return false;
  return true;
}

bool VpnConnectionFailedDialog::isShowing() { return dialogState().showing; }
std::optional<Millis> VpnConnectionFailedDialog::lastShown() { return dialogState().lastShown; }
// Only the record is cleared; a dialog on screen stays open.
void VpnConnectionFailedDialog::resetForTesting() { dialogState() = DialogState(); }

platform::Task<void> VpnConnectionFailedDialog::show(std::string message, std::string title) {
  const Millis now = platform::Clock::current().monotonicNow();
  if (!shouldPresent(dialogState().showing, dialogState().lastShown, now)) co_return;
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  platform::Overlay* overlay = context ? platform::Overlay::maybeOf(*context) : nullptr;
  // Nothing has been recorded at this point, so a call that finds no overlay starts no quiet
  // period.
  if (!overlay) co_return;
  dialogState().showing = true;
  dialogState().lastShown = now;
  std::shared_ptr<platform::ModalRoute> route;
  try {
    platform::ModalOptions options;
    options.styleClasses = {"nelvo-bare"};
    route = overlay->openDialog(Gtk::manage(new VpnConnectionFailedDialog(*context, title, message)), options);
  } catch (...) {
    // A flag left true here would refuse every later dialog. The opening time stays, so the quiet
    // period holds after a failed opening too.
    dialogState().showing = false;
    throw;
  }
  // The outcome is held aside so that the flag is cleared before take() deals with it.
  auto closed = co_await platform::attempt(waitDialogClosed(route));
  dialogState().showing = false;
  closed.take();
}

VpnConnectionFailedDialog::VpnConnectionFailedDialog(Gtk::Widget& context, const std::string& title,
                                                     const std::string& message)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 14) {
  const bool dark = Tokens::isDark(context);
  platform::setWidgetCss(*this, BoxDecoration{Tokens::surfaceFor(dark), Tokens::borderSubtleFor(dark), 1, 24.0}.css() +
                                    " padding: 24px 22px 20px 22px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
  // At least 300 wide; -1 leaves the height to the content.
  set_size_request(300, -1);

  auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  tile->set_name(kTileName);
  tile->set_size_request(64, 64);
  tile->set_halign(Gtk::ALIGN_CENTER);
  platform::setWidgetCss(*tile, BoxDecoration{Tokens::kDestructiveRed.withOpacity(0.14),
                                               Tokens::kDestructiveRed.withOpacity(0.35), 1, 18.0}
                                    .css());
  tile->set_center_widget(*Gtk::manage(new KitIcon("wifi_off", Tokens::kDestructiveRed, 32)));
  pack_start(*tile, Gtk::PACK_SHRINK);

  pack_start(*centredDialogText(kitTextLabel(title, kitTextStyle(18, 700, Tokens::textPrimary(dark)), kTitleName)),
             Gtk::PACK_SHRINK);
  pack_start(*centredDialogText(kitTextLabel(message, kitTextStyle(14, 400, Tokens::textSecondary(dark)), kMessageName)),
             Gtk::PACK_SHRINK);

  auto* ok = Gtk::manage(new DialogPillButton(l10n().ok(), Tokens::kBrandYellow, Tokens::kOnBrandYellow,
                                              [this] { platform::Overlay::closeModalOf(*this); }));
  ok->set_name(kOkName);
  ok->set_margin_top(6);
  pack_start(*ok, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo

/*
 * Builds the notice card and sees to it that one is up at a time. Once bind() has filled the
 * feedback service's callback, a report starts a coroutine that waits, marks a notice as showing,
 * raises the ad prompt gate, clears the snack bars and awaits the modal dialog. When that ends,
 * the gate is lowered and the mark cleared. The flags behind this live in one process-wide state.
 */
#include "ui/widgets/catalog_server_removed_dialog.h"

#include <glibmm/ustring.h>
#include <gtkmm/label.h>

#include "core/ads/ad_prompt_gate.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/overlay.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/dialog_pill_button.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

// `showing` is set after the delay and not when the report comes, so several reports can be
// waiting while it is still false.
struct BinderState {
  bool bound = false;
  bool showing = false;
};

BinderState& binder() {
  static BinderState s;
  return s;
}

// Glib::ustring counts characters rather than bytes, so no UTF-8 letter is cut in half. With a
// limit of 48, a label of 50 keeps its first 47 and gains the ellipsis.
std::string shortened(const std::string& label, int maxChars) {
  const Glib::ustring text(label);
  if (static_cast<int>(text.size()) <= maxChars) return label;
  return text::trim(std::string(text.substr(0, maxChars - 1))) + "…";
}

platform::Task<void> dismissAfter(platform::Overlay* overlay, Gtk::Widget* content) {
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  std::any result = co_await overlay->showDialog(content, options);
  (void)result;
}

}  // namespace

std::string CatalogServerRemovedDialog::titleFor(const std::optional<std::string>& serverLabel,
                                                 const AppLocalizations& l) {
  const std::string label = serverLabel ? text::trim(*serverLabel) : "";
  // A label that trims to nothing is treated like a missing one.
  if (label.empty()) return l.catalogRemovedTitle();
  // The label keeps its own direction inside a title of the other one
  // (a Latin server name in an Arabic sentence).
  return l.catalogRemovedTitleNamed("\u2068" + shortened(label, kMaxLabelChars) + "\u2069");
}

CatalogServerRemovedDialog::CatalogServerRemovedDialog(Gtk::Widget& context,
                                                       const std::optional<std::string>& serverLabel)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 12) {
  const AppLocalizations& l = l10n();
  platform::setWidgetCss(*this, BoxDecoration{Tokens::kBrandYellow, std::nullopt, 0, 28.0}.css() +
                                    " padding: 22px 22px 20px 22px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
  set_size_request(300, -1);

  // Until the picture exists the slot keeps its size, so the layout does not jump.
  auto* mascot = Gtk::manage(new platform::ImageView(kMascotAsset));
  mascot->set_name(kMascotName);
  mascot->set_size_request(kMascotSize, kMascotSize);
  mascot->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*mascot, Gtk::PACK_SHRINK);

  const Color ink = Tokens::kOnBrandYellow;
  pack_start(*centredDialogText(kitTextLabel(titleFor(serverLabel, l), kitTextStyle(20, 800, ink), kTitleName)),
             Gtk::PACK_SHRINK);
  pack_start(*centredDialogText(kitTextLabel(l.catalogRemovedBody(), kitTextStyle(14, 400, ink.withOpacity(0.85)), kBodyName)),
             Gtk::PACK_SHRINK);
  pack_start(*centredDialogText(kitTextLabel(l.catalogRemovedThanks(), kitTextStyle(14, 700, ink), kThanksName)),
             Gtk::PACK_SHRINK);
  // Closing the modal is what lets the await in dismissAfter() finish, and with it the whole
  // presentation.
  auto* gotIt = Gtk::manage(
      new DialogPillButton(l.gotIt(), platform::kBlack, platform::kWhite, [this] { platform::Overlay::closeModalOf(*this); }));
  gotIt->set_name(kGotItName);
  gotIt->set_margin_top(6);
  pack_start(*gotIt, Gtk::PACK_SHRINK);
  show_all();
}

platform::Task<void> showCatalogServerRemovedDialog(std::optional<std::string> serverLabel) {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  platform::Overlay* overlay = context ? platform::Overlay::maybeOf(*context) : nullptr;
  // Checked before the dialog is made: a managed widget that never gets a parent would not be
  // freed.
  if (!overlay) co_return;
  auto* dialog = Gtk::manage(new CatalogServerRemovedDialog(*context, serverLabel));
  co_await dismissAfter(overlay, dialog);
}

namespace {

// Snack bars make room for the notice, then it shows.
platform::Task<void> presentOnce(std::optional<std::string> serverLabel) {
  if (platform::Overlay* messenger = rootScaffoldMessengerKey().currentState()) {
    messenger->clearSnackBars();
    messenger->hideCurrentSnackBar();
  }
  co_await showCatalogServerRemovedDialog(std::move(serverLabel));
}

}  // namespace

void CatalogServerRemovedUiBinder::bind() {
  if (binder().bound) return;
  binder().bound = true;
  // The label comes by reference, but _present() takes it by value: the coroutine keeps its own
  // copy through the delay.
  CatalogFeedbackApiService::onCatalogServerRemoved =
      [](const std::string&, const std::optional<std::string>& serverLabel) { platform::spawn(_present(serverLabel)); };
}

bool CatalogServerRemovedUiBinder::isBound() { return binder().bound; }
bool CatalogServerRemovedUiBinder::isShowing() { return binder().showing; }
// Clears the flags alone; the callback stays in its slot until the next bind() assigns it again.
void CatalogServerRemovedUiBinder::resetForTesting() { binder() = BinderState(); }

platform::Task<void> CatalogServerRemovedUiBinder::_present(std::optional<std::string> serverLabel) {
  if (binder().showing) co_return;
  co_await platform::delay(kPresentDelay);
  // Asked again after the wait: two reports within 200 ms both pass the first check, and the one
  // that resumes second ends here.
  if (binder().showing) co_return;
  binder().showing = true;
  AdPromptGate::raise();
  if (CatalogFeedbackApiService::catalogRemovedNoticePending) CatalogFeedbackApiService::catalogRemovedNoticePending = false;
  // The outcome is kept and taken only after the gate is lowered and `showing` is cleared, so a
  // failure that surfaces in take() cannot leave either of them set.
  auto shown = co_await platform::attempt(presentOnce(serverLabel));
  AdPromptGate::lower();
  binder().showing = false;
  shown.take();
}

}  // namespace nelvo

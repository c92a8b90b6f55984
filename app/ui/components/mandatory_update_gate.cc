/*
 * Builds the forced-update page from the bootstrap's update record and sends the user to the store
 * page. The constructor copies the message and address, so later work does not read the bootstrap
 * store again. A press runs through `openStore()`, which checks the address, then the launcher,
 * then starts the launch; each failure ends in `showAddress()`, which keeps one notice in a slot
 * above the button.
 */
#include "ui/components/mandatory_update_gate.h"

#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/updates/desktop_update_api.h"
#include "core/services/updates/desktop_update_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/io/json_read.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/css.h"
#include "ui/components/download_address_notice.h"

namespace nelvo {

using platform::TextStyle;

namespace {

// Launcher and address are taken by value so the coroutine's frame owns them while it is
// suspended. A launch that answers false becomes an exception, so refusal and failure reach the
// caller's single error callback.
platform::Task<void> launchStorePage(std::shared_ptr<platform::UrlLauncher> launcher, std::string url) {
  const bool opened = co_await launcher->launch(url);
  if (!opened) throw DesktopUpdateError("Could not open download URL");
}

}  // namespace

MandatoryUpdateGate::MandatoryUpdateGate(Gtk::Widget* context, const BootstrapStateStore& bootstrap,
                                         std::shared_ptr<platform::UrlLauncher> launcher,
                                         const AppLocalizations* catalogue)
    : Screen(kName, context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kLarge), launcher_(std::move(launcher)) {
  const AppLocalizations& l = catalogue ? *catalogue : l10n();
  std::optional<std::string> message;
  if (bootstrap.result() && bootstrap.result()->update) {
    message = bootstrap.result()->update->message;
    storeUrl_ = bootstrap.result()->update->storeUrl;
  }
  get_style_context()->add_class("nelvo-page");
  platform::setWidgetCss(*this, "background-color: " + PremiumUiTokens::kBrandBlue.css() + ";");
  set_border_width(platform::spacing::kExtraLarge);

  auto* title = label("NelvoVPN", TextStyle::kTitleLarge, kTitleName);
  title->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*title, Gtk::PACK_SHRINK);
  // Trimming only decides whether the message is blank; a message with text is shown with its own
  // spacing.
  const std::string trimmed = message ? ModelJson::trim(*message) : std::string();
  auto* body = label(trimmed.empty() ? l.mandatoryUpdateDefaultMessage() : *message, TextStyle::kBodyLarge,
                     kMessageName);
  body->set_halign(Gtk::ALIGN_CENTER);
  body->set_justify(Gtk::JUSTIFY_CENTER);
  body->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*body, true, true);
  noticeSlot_ = column(0);
  // The slot stays hidden through a `show_all()` on the page until `showAddress()` shows it
  // explicitly.
  noticeSlot_->set_no_show_all(true);
  auto* button = primaryButton(l.updateButton(), kButtonName, [this] { openStore(); });
  const bool hasStore = storeUrl_ && !storeUrl_->empty();
  button->set_sensitive(hasStore);
  // Widgets packed from the end stack upwards, so the button packed first is at the bottom and the
  // notice slot sits just above it.
  pack_end(*button, Gtk::PACK_SHRINK);
  pack_end(*noticeSlot_, Gtk::PACK_SHRINK);
  // Without a store address the button cannot act: the line says that an
  // update is required and where to get it instead.
  if (!hasStore) showAddress(l.mandatoryUpdateGetItFromWebsite(), DesktopUpdateApi::downloadPageUrl(), &l);
  Gtk::Box::show();
}

void MandatoryUpdateGate::showAddress(const std::string& line, const std::string& address,
                                      const AppLocalizations* catalogue) {
  // The old notice leaves the slot before the pointer is overwritten, so repeated failures replace
  // the line instead of piling up.
  if (notice_) noticeSlot_->remove(*notice_);
  // The gate's own catalogue: the notice may be made before the gate is
  // placed under the window's.
  notice_ = Gtk::manage(new DownloadAddressNotice(*this, line, address, catalogue ? catalogue : &l10n()));
  noticeSlot_->pack_start(*notice_, Gtk::PACK_SHRINK);
  noticeSlot_->show();
}

void MandatoryUpdateGate::openStore() {
  if (!storeUrl_ || storeUrl_->empty()) return;
  // A copy of its own, because the error callback below captures the address and can run after
  // this method has returned.
  const std::string url = *storeUrl_;
  // The address comes from the service: only an https page with a host is
  // handed to the desktop; anything else is reported, not opened.
  if (!DesktopUpdateApi::isSafeDownloadUrl(url)) {
    showAddress(l10n().updateDownloadCouldNotOpen(), url);
    platform::reportAsyncError(std::make_exception_ptr(DesktopUpdateError("Invalid download URL: " + url)));
    return;
  }
  if (!launcher_) {
    showAddress(l10n().updateDownloadCouldNotOpen(), url);
    return;
  }
  run(launchStorePage(launcher_, url), nullptr, [this, url](std::exception_ptr error) {
    showAddress(l10n().updateDownloadCouldNotOpen(), url);
    platform::reportAsyncError(error);
  });
}

}  // namespace nelvo

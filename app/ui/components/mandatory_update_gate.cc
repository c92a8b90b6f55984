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

namespace nelvo {

using platform::TextStyle;

namespace {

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
  const std::string trimmed = message ? ModelJson::trim(*message) : std::string();
  auto* body = label(trimmed.empty() ? l.mandatoryUpdateDefaultMessage() : *message, TextStyle::kBodyLarge,
                     kMessageName);
  body->set_halign(Gtk::ALIGN_CENTER);
  body->set_justify(Gtk::JUSTIFY_CENTER);
  body->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*body, true, true);
  auto* button = primaryButton(l.updateButton(), kButtonName, [this] { openStore(); });
  button->set_sensitive(storeUrl_ && !storeUrl_->empty());
  pack_end(*button, Gtk::PACK_SHRINK);
  Gtk::Box::show();
}

void MandatoryUpdateGate::openStore() {
  if (!storeUrl_ || storeUrl_->empty()) return;
  const std::string url = *storeUrl_;
  // The address comes from the service: only an https page with a host is
  // handed to the desktop; anything else is reported, not opened.
  if (!DesktopUpdateApi::isSafeDownloadUrl(url)) {
    platform::reportAsyncError(std::make_exception_ptr(DesktopUpdateError("Invalid download URL: " + url)));
    return;
  }
  if (!launcher_) return;
  run(launchStorePage(launcher_, url));
}

}  // namespace nelvo

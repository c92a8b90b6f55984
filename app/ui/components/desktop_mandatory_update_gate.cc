/*
 * Fills the shared update card with the texts of one mandatory update and centres it in a
 * scrollable page. The card's single button runs _downloadUpdate(), which asks the service to open
 * the download page and uses the shell's busy state to keep attempts from overlapping. Either
 * outcome leaves the gate up and the button usable; only the subtitle or the notice on the card
 * changes. The service is held by reference and must outlive the gate.
 */
#include "ui/components/desktop_mandatory_update_gate.h"

#include <gtkmm/scrolledwindow.h>

#include "core/services/updates/desktop_update_api.h"
#include "core/services/updates/desktop_update_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/max_width_box.h"
#include "ui/components/download_address_notice.h"
#include "ui/components/update_dialog_shell.h"

namespace nelvo {

DesktopMandatoryUpdateGate::DesktopMandatoryUpdateGate(Gtk::Widget& context, UpdateInfo update,
                                                       DesktopUpdateService& service)
    : Screen(kName, &context), service_(service) {
  const AppLocalizations& l = l10n();
  // Found before any window existed, the update may still lack its texts.
  update_ = DesktopUpdateService::resolveForDisplay(std::move(update), &l);
  get_style_context()->add_class("nelvo-page");
  platform::setWidgetCss(*this, "background-color: " + PremiumUiTokens::kBrandBlue.css() + ";");

  UpdateDialogShellParams p;
  p.title = update_.title;
  p.subtitle = update_.description;
  // An update without a version leaves the label at its default instead of formatting an empty
  // number.
  if (!update_.version.empty()) p.versionLabel = l.versionLabelFormat(update_.version);
  p.showImpact = true;
  p.impactHeading = l.updateImpactTitle();
  p.impactVpnLine = l.updateImpactVpnDisconnect();
  p.impactRestartLine = l.updateImpactAppRestart();
  p.mandatoryNote = l.mandatoryUpdateMessage();
  p.changelog = update_.changelog;
  p.changelogHeading = l.whatsNew();
  p.primaryLabel = l.downloadUpdate();
  // A mandatory update offers no way to postpone, so the secondary button is left out.
  p.showSecondary = false;
  p.showPrimary = true;
  p.primaryAction = [this] { _downloadUpdate(); };
  p.fullWindow = true;
  shell_ = Gtk::manage(new UpdateDialogShell(context, std::move(p)));

  // The limit caps the card, not the page: in a 1200 px wide window the card stays at 440 px in
  // the centre and the blue background fills the rest.
  auto* limit = Gtk::manage(new platform::MaxWidthBox(*shell_, kMaxCardWidth));
  limit->set_halign(Gtk::ALIGN_CENTER);
  limit->set_valign(Gtk::ALIGN_CENTER);
  limit->set_margin_top(platform::spacing::kLarge);
  limit->set_margin_bottom(platform::spacing::kLarge);
  limit->set_margin_start(platform::spacing::kLarge);
  limit->set_margin_end(platform::spacing::kLarge);
  limit->show();
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_name("desktop_update_gate_scroll");
  // A long changelog scrolls vertically, which keeps the button reachable in a low window.
  // Horizontal scrolling is off, so the content has to fit the width.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*limit);
  scroller->show_all();
  pack_start(*scroller, true, true);
  Gtk::Box::show();
}

void DesktopMandatoryUpdateGate::_downloadUpdate() {
  // A second press while the page is being opened is ignored.
  if (shell_->busy()) return;
  shell_->setBusy(true);
  run(
      service_.openDownloadUrl(update_),
      [this] {
        // Records only that the page was opened, not that anything was installed, which is why the
        // subtitle now tells the user about the restart.
        launched_ = true;
        shell_->setSubtitle(l10n().desktopMandatoryUpdateRestartHint());
        shell_->setBusy(false);
      },
      [this](std::exception_ptr error) {
        // Has to be cleared on failure too: the busy check above would otherwise swallow every
        // further attempt.
        shell_->setBusy(false);
        // The card says the page did not open and offers the address to
        // copy: a gate without a way on would trap the user.
        const std::string address =
            update_.downloadUrl.empty() ? DesktopUpdateApi::downloadPageUrl() : update_.downloadUrl;
        const AppLocalizations& texts = l10n();
        shell_->setNotice(
            Gtk::manage(new DownloadAddressNotice(*this, texts.updateDownloadCouldNotOpen(), address, &texts)));
        // The error is passed on after the card has been updated, so the user already has the
        // address by then.
        platform::reportAsyncError(error);
      });
}

}  // namespace nelvo

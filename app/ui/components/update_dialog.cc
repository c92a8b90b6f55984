/*
 * Puts the shared update card into a modal screen and opens it over the root view. The request's
 * texts become shell parameters, and a press on a card button comes back through lambdas that run
 * the request's download or later task and then close the modal. Both handlers first ask the shell
 * whether it is busy, so a running download blocks them. The host's coroutine ends once the route
 * delivers its result.
 */
#include "ui/components/update_dialog.h"

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/update_dialog_shell.h"

namespace nelvo {

UpdateDialog::UpdateDialog(Gtk::Widget& context, UpdateDialogRequest request)
    : Screen(kName, &context), request_(std::move(request)) {
  const AppLocalizations& l = l10n();
  UpdateDialogShellParams p;
  p.title = request_.update.title;
  p.subtitle = request_.update.description;
  // An empty version leaves the label unset, and the shell then builds no pill at all.
  if (!request_.update.version.empty()) p.versionLabel = l.versionLabelFormat(request_.update.version);
  p.showImpact = true;
  p.impactHeading = l.updateImpactTitle();
  p.impactVpnLine = l.updateImpactVpnDisconnect();
  p.impactRestartLine = l.updateImpactAppRestart();
  p.changelog = request_.update.changelog;
  p.changelogHeading = l.whatsNew();
  p.primaryLabel = request_.primaryLabel;
  p.showSecondary = true;
  p.showPrimary = true;
  p.secondaryAction = [this] { _handleLater(); };
  p.primaryAction = [this] { _handlePrimaryAction(); };
  shell_ = Gtk::manage(new UpdateDialogShell(context, std::move(p)));
  shell_->set_size_request(372, -1);
  pack_start(*shell_, Gtk::PACK_SHRINK);
  Gtk::Box::show();
}

void UpdateDialog::_handlePrimaryAction() {
  // Without a download callback a press does nothing: the dialog neither turns busy nor closes.
  if (shell_->busy() || !request_.download) return;
  shell_->setBusy(true);
  run(
      request_.download(),
      [this] {
        shell_->setBusy(false);
        close();
      },
      [this](std::exception_ptr error) {
        // The failure is not shown here: it goes to the global error hook,
        // and the dialog stays open with its buttons active again.
        shell_->setBusy(false);
        platform::reportAsyncError(error);
      });
}

void UpdateDialog::_handleLater() {
  if (shell_->busy()) return;
  if (!request_.later) {
    close();
    return;
  }
  run(request_.later(), [this] { close(); });
}

void UpdateDialog::close() { platform::Overlay::closeModalOf(*this); }

const AppLocalizations* RootUpdatePresentationHost::catalogue() const {
  platform::Navigator* navigator = overlay_.navigator();
  Gtk::Widget* page = navigator ? navigator->currentPage() : nullptr;
  return page ? L10nX::maybeL10n(*page) : nullptr;
}

platform::Task<void> RootUpdatePresentationHost::showUpdateDialog(UpdateDialogRequest request) {
  platform::ModalOptions options;
  options.name = UpdateDialog::kRouteName;
  options.dismissible = true;
  // Read here because the request is moved into the dialog further down.
  options.barrierOpacity = request.barrierOpacity;
  options.styleClasses = {"nelvo-bare"};
  Gtk::Widget* context = overlay_.navigator() ? overlay_.navigator()->currentPage() : nullptr;
  // The dialog takes its context by reference, so with no navigator or no current page the overlay
  // itself stands in.
  Gtk::Widget& opener = context ? *context : static_cast<Gtk::Widget&>(overlay_);
  auto* dialog = Gtk::manage(new UpdateDialog(opener, std::move(request)));
  auto route = overlay_.openDialog(dialog, std::move(options));
  // The result is discarded: the caller learns that the dialog has ended, not which way.
  std::any result = co_await route->result();
  (void)result;
}

}  // namespace nelvo

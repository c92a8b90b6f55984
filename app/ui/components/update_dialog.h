#pragma once
// The modal dialog offering an optional update, and the presentation host
// through which the update service opens it over the root view.
#include <string>

#include "core/services/updates/desktop_update_service.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class Overlay;
}

class UpdateDialogShell;

class UpdateDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "UpdateDialog";
  static constexpr const char* kRouteName = "update_dialog";

  UpdateDialog(Gtk::Widget& context, UpdateDialogRequest request);
  UpdateDialogShell& shell() const { return *shell_; }

 private:
  void _handlePrimaryAction();
  void _handleLater();
  void close();
  UpdateDialogRequest request_;
  UpdateDialogShell* shell_ = nullptr;
};

// Opens the dialog on the root overlay, in the catalogue of its current page.
class RootUpdatePresentationHost : public UpdatePresentationHost {
 public:
  explicit RootUpdatePresentationHost(platform::Overlay& overlay) : overlay_(overlay) {}
  const AppLocalizations* catalogue() const override;
  platform::Task<void> showUpdateDialog(UpdateDialogRequest request) override;

 private:
  platform::Overlay& overlay_;
};

}  // namespace nelvo

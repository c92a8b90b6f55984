#pragma once
// The full-window card of a mandatory desktop update: not dismissible, at
// most 440 px wide and scrollable; after the download page opened it shows
// the restart hint, and when it could not be opened it says so and shows the
// address to copy.
#include "core/models/update_info.h"
#include "platform/ui/screen.h"

namespace nelvo {

class DesktopUpdateService;
class UpdateDialogShell;

class DesktopMandatoryUpdateGate : public platform::Screen {
 public:
  static constexpr const char* kName = "DesktopMandatoryUpdateGate";
  static constexpr int kMaxCardWidth = 440;

  DesktopMandatoryUpdateGate(Gtk::Widget& context, UpdateInfo update, DesktopUpdateService& service);
  const UpdateInfo& update() const { return update_; }
  bool launched() const { return launched_; }
  UpdateDialogShell& shell() const { return *shell_; }

 private:
  void _downloadUpdate();
  UpdateInfo update_;
  DesktopUpdateService& service_;
  UpdateDialogShell* shell_ = nullptr;
  bool launched_ = false;
};

}  // namespace nelvo

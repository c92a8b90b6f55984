#pragma once
// Whether an update blocks the application (a forced bootstrap update or a
// mandatory desktop update) and whether it blocks VPN use (that, or
// maintenance). Re-notifies its listeners on every change of either source
// once bound.
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class BootstrapStateStore;
class DesktopUpdateService;

class AppUpdateBlockCoordinator : public platform::ChangeNotifier {
 public:
  AppUpdateBlockCoordinator(BootstrapStateStore& bootstrap, DesktopUpdateService& updates);

  // The first call starts listening to both sources; later calls do nothing.
  void bind();
  bool isBound() const { return bound_; }
  bool isBlocking() const;
  bool blocksVpn() const;

 private:
  BootstrapStateStore& bootstrap_;
  DesktopUpdateService& updates_;
  bool bound_ = false;
  platform::ListenerHandle bootstrapListener_;
  platform::ListenerHandle updatesListener_;
};

// Whether a tunnel session must be taken over after an update: never here.
class AppUpdateSessionTeardown {
 public:
  static platform::Task<bool> isStaleTunnelRecoveryPending();
};

}  // namespace nelvo

#pragma once
// The "resumed" signal: the window was shown again (from the tray) or
// activated. Several causes in one loop turn give one notification.
#include "platform/ui/change_notifier.h"

typedef struct _GtkWindow GtkWindow;

namespace nelvo::platform {

class AppLifecycle {
 public:
  static AppLifecycle& instance();

  // Follows `window` (mapped, or becoming the active window) until it is destroyed.
  void attachWindow(GtkWindow* window);
  // Listeners run in a later loop turn after the window was shown or activated.
  ChangeNotifier& resumed() { return resumed_; }
  bool isResumed() const { return resumedState_; }
  // Marks the start of a resume now (tests, or a window without events).
  void notifyResumed();

 private:
  ChangeNotifier resumed_;
  bool pending_ = false;
  bool resumedState_ = false;
  GtkWindow* window_ = nullptr;
};

}  // namespace nelvo::platform

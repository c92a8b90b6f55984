#pragma once
// The insets of the view: the system bars at the top and the on-screen
// keyboard at the bottom. A desktop window has neither, so both stay 0
// unless a test sets them to see how a page lays itself out around them.
#include "platform/ui/change_notifier.h"

namespace nelvo::platform {

class ViewInsets : public ChangeNotifier {
 public:
  static ViewInsets& instance();

  int top() const { return top_; }
  // The on-screen keyboard's height; above 0 while one is open.
  int bottom() const { return bottom_; }
  bool keyboardOpen() const { return bottom_ > 0; }

  // Sets the insets and notifies when they change.
  void setForTesting(int top, int bottom);

 private:
  int top_ = 0;
  int bottom_ = 0;
};

}  // namespace nelvo::platform

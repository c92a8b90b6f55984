/*
 * Keeps one shared pair of insets and notifies listeners when either changes.
 */
#include "platform/ui/view_insets.h"

#include <algorithm>

namespace nelvo::platform {

ViewInsets& ViewInsets::instance() {
  static ViewInsets insets;
  return insets;
}

void ViewInsets::setForTesting(int top, int bottom) {
  // Clamped before comparing: -5 over a held 0 notifies nobody.
  top = std::max(0, top);
  bottom = std::max(0, bottom);
  if (top == top_ && bottom == bottom_) return;
  top_ = top;
  bottom_ = bottom;
  notifyListeners();
}

}  // namespace nelvo::platform

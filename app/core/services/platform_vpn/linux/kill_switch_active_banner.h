#pragma once
// Where the main screen would announce an armed kill switch, directly under
// its header. The kill switch is never armed, so the banner renders nothing
// and takes no space (it stays hidden, also through show_all()).
#include <gtkmm/box.h>

namespace nelvo {

class KillSwitchActiveBanner : public Gtk::Box {
 public:
  KillSwitchActiveBanner();
  // Called when the settings model reports a change; the content stays empty.
  void rebuild();
};

}  // namespace nelvo

#pragma once
// The advertising slot at the end of the settings list. This system loads no
// advertisement: the slot shows nothing and takes no space.
#include <gtkmm/box.h>

namespace nelvo {

class SettingsAdBanner : public Gtk::Box {
 public:
  SettingsAdBanner();
  bool loaded() const { return false; }
};

}  // namespace nelvo

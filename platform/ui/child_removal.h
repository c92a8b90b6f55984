#pragma once
// Emptying a container whose children are rebuilt from fresh values.

#include <gtkmm/container.h>

namespace nelvo::platform {

// Takes every child out of `container`. A managed child outlives its removal
// in gtkmm, so it is deleted here too: once the current event is over, since
// a press on one of them may be what asked for the new children.
void removeAllChildren(Gtk::Container& container);

}  // namespace nelvo::platform

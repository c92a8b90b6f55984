#pragma once
// The shown widgets of a subtree, in the order measuring them ahead warms
// GTK's size cache best.
#include <gtkmm/widget.h>

#include <vector>

namespace nelvo::platform {

// `root` and every shown widget under it, each after all of its own shown
// children (innermost first, `root` last). A hidden widget takes no room, so
// neither it nor anything under it is listed.
std::vector<Gtk::Widget*> shownPartsInnermostFirst(Gtk::Widget& root);

}  // namespace nelvo::platform

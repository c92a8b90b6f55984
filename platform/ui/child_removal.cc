/*
 * Empties a container by walking the list get_children() returns, so removals do not disturb the
 * loop.
 */
#include "platform/ui/child_removal.h"

#include <glibmm/main.h>

namespace nelvo::platform {

void removeAllChildren(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) {
    container.remove(*child);
    if (child->is_managed_()) Glib::signal_idle().connect_once([child] { delete child; });
  }
}

}  // namespace nelvo::platform

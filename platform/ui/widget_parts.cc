#include "platform/ui/widget_parts.h"

#include <gtkmm/container.h>

#include <utility>

namespace nelvo::platform {

std::vector<Gtk::Widget*> shownPartsInnermostFirst(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> parts;
  // Each widget is visited twice: once to list its children, once after
  // them to be listed itself.
  std::vector<std::pair<Gtk::Widget*, bool>> walk{{&root, false}};
  while (!walk.empty()) {
    auto [widget, expanded] = walk.back();
    walk.pop_back();
    if (expanded) {
      parts.push_back(widget);
      continue;
    }
    walk.emplace_back(widget, true);
    if (auto* container = dynamic_cast<Gtk::Container*>(widget))
      for (Gtk::Widget* child : container->get_children())
        if (child->get_visible()) walk.emplace_back(child, false);
  }
  return parts;
}

}  // namespace nelvo::platform

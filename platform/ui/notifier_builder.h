#pragma once
#include <gtkmm/box.h>

#include <functional>

#include "platform/ui/change_notifier.h"

namespace nelvo::platform {

// See makeNotifierBuilder. The builder returns a managed widget (Gtk::manage)
// or null for an empty area.
class NotifierBuilder : public Gtk::Box {
 public:
  NotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder);
  // Rebuilds at once.
  void rebuild();
  int buildCount() const { return builds_; }
  Gtk::Widget* child() const { return child_; }

 private:
  std::function<Gtk::Widget*()> builder_;
  ListenerHandle listener_;
  int builds_ = 0;
  Gtk::Widget* child_ = nullptr;
};

}  // namespace nelvo::platform

#pragma once
#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/ui/change_notifier.h"

namespace nelvo::platform {

// See makeNotifierBuilder. The builder returns a managed widget (Gtk::manage)
// or null for an empty area.
class NotifierBuilder : public Gtk::Box {
 public:
  NotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder);
  // Rebuilds on a notification only when `changed` answers true (it is
  // asked once per notification; the first build always happens).
  NotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder, std::function<bool()> changed);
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

// A part that is rebuilt only when a key built from the notifier changes by
// value: `keyOf` runs on every notification, `builder` only when the new key
// differs from the one the current child was built from (and once at first).
template <typename Key>
NotifierBuilder* makeKeyedSelector(ChangeNotifier& notifier, std::function<Key()> keyOf,
                                   std::function<Gtk::Widget*(const Key&)> builder) {
  auto last = std::make_shared<std::optional<Key>>();
  auto changed = [last, keyOf = std::move(keyOf)] {
    Key next = keyOf();
    if (*last && **last == next) return false;
    *last = std::move(next);
    return true;
  };
  auto build = [last, builder = std::move(builder)]() -> Gtk::Widget* { return builder(**last); };
  return Gtk::manage(new NotifierBuilder(notifier, std::move(build), std::move(changed)));
}

}  // namespace nelvo::platform

/*
 * A box that holds one screen and two callbacks, so that a widget deep inside that screen can find
 * its host by walking up the widget parents.
 */
#include "ui/screens/app_entry_gate_scope.h"

namespace nelvo {

AppEntryGateScope::AppEntryGateScope(Gtk::Widget& child, std::function<void()> showLogin,
                                     std::function<void()> openMain)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      child_(&child),
      showLogin_(std::move(showLogin)),
      openMain_(std::move(openMain)) {
  set_name("AppEntryGateScope");
  pack_start(child, true, true);
  show();
}

void AppEntryGateScope::showLogin() const {
  // A copy: the call replaces (and destroys) this scope.
  if (auto call = showLogin_) call();
}

void AppEntryGateScope::openMain() const {
  // The copy keeps the callable alive while it replaces this scope; an empty one does nothing.
  if (auto call = openMain_) call();
}

AppEntryGateScope* AppEntryGateScope::maybeOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = &context; w; w = w->get_parent())
    if (auto* scope = dynamic_cast<AppEntryGateScope*>(w)) return scope;
  return nullptr;
}

}  // namespace nelvo

/*
 * Makes Ctrl+Enter in a text view run a callback and leaves other keys to the view, with Tab set
 * to move the focus.
 */
#include "platform/ui/multi_line_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/textview.h>

#include <memory>

namespace nelvo::platform {

void setMultiLineFieldKeys(Gtk::TextView& view, std::function<void()> send) {
  view.set_accepts_tab(false);
  auto action = std::make_shared<std::function<void()>>(std::move(send));
  // Before the view's own handler, which would break the line.
  view.signal_key_press_event().connect(
      [action](GdkEventKey* event) {
        const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
        const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                           event->keyval == GDK_KEY_ISO_Enter;
        // The mask drops Caps Lock and Num Lock, so they don't block sending; Ctrl+Shift+Enter
        // fails the exact comparison and goes on to the view.
        if (!enter || modifiers != GDK_CONTROL_MASK) return false;
        if (*action) {
          auto run = *action;  // sending may destroy the view
          run();
        }
        return true;
      },
      false);
}

}  // namespace nelvo::platform

/*
 * Maps each text role to its style class and adds that class to a widget.
 */
#include "platform/ui/text_role.h"

#include <gtkmm/widget.h>

namespace nelvo::platform {

const char* textRoleClass(TextRole role) {
  switch (role) {
    case TextRole::kError: return "nelvo-error-text";
    case TextRole::kHint: return "nelvo-hint-text";
    case TextRole::kFieldLabel: return "nelvo-field-label";
  }
  // Only for a value outside the enumerators.
  return "nelvo-error-text";
}

void markTextRole(Gtk::Widget& widget, TextRole role) { widget.get_style_context()->add_class(textRoleClass(role)); }

}  // namespace nelvo::platform

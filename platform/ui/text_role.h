#pragma once
// Marks what a label says for the reader: an error, a hint, or the label of a
// field. The mark is a style class, so the theme can address the texts of one
// role and a check can find every one of them (they must stay readable on
// whatever they are drawn over).
namespace Gtk {
class Widget;
}

namespace nelvo::platform {

enum class TextRole { kError, kHint, kFieldLabel };

// The style class of `role` ("nelvo-error-text", "nelvo-hint-text", "nelvo-field-label").
const char* textRoleClass(TextRole role);

// Gives `widget` the class of `role` (it keeps any other role it had).
void markTextRole(Gtk::Widget& widget, TextRole role);

}  // namespace nelvo::platform

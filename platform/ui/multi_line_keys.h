#pragma once
// The keys of a multi-line text field in a form: Enter makes a new line,
// Ctrl+Enter sends, and Tab and Shift+Tab move on to the form's other
// controls (a tab character is never typed in).
#include <functional>

namespace Gtk {
class TextView;
}

namespace nelvo::platform {

// `send` runs at Ctrl+Enter (null: the key does nothing).
void setMultiLineFieldKeys(Gtk::TextView& view, std::function<void()> send);

}  // namespace nelvo::platform

#pragma once
// A snack bar over the page that holds `at`: the plain look, or the red one
// of a failure. Nothing shows when `at` sits under no overlay.

#include <gtkmm/widget.h>

#include <string>

namespace nelvo {

void showScreenSnack(Gtk::Widget& at, const std::string& text, bool error);

}  // namespace nelvo

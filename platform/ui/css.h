#pragma once
// CSS helpers: one screen-wide style sheet (the theme) and per-widget rules.
#include <string>

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

// Installs (or replaces) the screen-wide application style sheet of the
// default screen. Returns false and keeps the previous one when it does not parse.
bool installScreenCss(const std::string& css, std::string* error = nullptr);

// A screen-wide sheet reaches every widget of the process, also the windows
// that are not the application's (the tray's fallback menu, tooltips, the
// file chooser). Its selectors are therefore written under a style class that
// only the application's window carries:
//   scopedSelector("window, .nelvo-page", "nelvo-app")
//     == "window.nelvo-app, .nelvo-app .nelvo-page"
std::string scopedSelector(const std::string& selectors, const std::string& scopeClass);
// Gives the top-level window that holds `widget` the style class, now and
// whenever the widget moves into another window.
void addClassToWindowOf(Gtk::Widget& widget, const std::string& scopeClass);

// Gives `widget` its own rules: `declarations` apply to the widget itself
// (selector "*" on its own style context). A later call replaces them.
void setWidgetCss(Gtk::Widget& widget, const std::string& declarations);

// A number for CSS: no locale, no trailing zeros ("0.9", "12", "-2").
std::string cssNumber(double value);

}  // namespace nelvo::platform

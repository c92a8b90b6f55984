#pragma once
// TEMPORARY stand-in for the main screen the entry gates show before its
// real builder is connected. The widget carries the name of the real type it
// stands for and shows a title from the catalogue, in the current language.
// It goes when the real screen is connected in the composition root.
namespace Gtk {
class Widget;
}

namespace nelvo::placeholders {

// MainScreen.
Gtk::Widget* makePlaceholderMainScreen();

}  // namespace nelvo::placeholders

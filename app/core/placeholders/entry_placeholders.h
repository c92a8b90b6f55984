#pragma once
// TEMPORARY stand-ins for the screens the entry gates show before their real
// builders are connected: the main screen, the sign-in screen and the story
// onboarding. Each widget carries the name of the real
// type it stands for and shows a title from the catalogue, in the current
// language. Each goes when its real screen is connected in the composition
// root.
namespace Gtk {
class Widget;
}

namespace nelvo::placeholders {

// MainScreen.
Gtk::Widget* makePlaceholderMainScreen();
// UnifiedLoginScreen: a title and an e-mail field.
Gtk::Widget* makePlaceholderSignInScreen();

}  // namespace nelvo::placeholders

#pragma once
// The screens the entry flow shows but does not own: the brand splash, the
// main screen, the sign-in screen and the story onboarding. The composition
// root connects their builders; each returns a managed widget.
#include <functional>

namespace Gtk {
class Widget;
}

namespace nelvo {

class EntryScreens {
 public:
  struct Dependencies {
    // BrandSplashLoader, shown while a gate decides.
    std::function<Gtk::Widget*()> splash;
    // MainScreen.
    std::function<Gtk::Widget*()> mainScreen;
    // UnifiedLoginScreen.
    std::function<Gtk::Widget*()> signInScreen;
    // NelvoStoryOnboardingFlow, the full story or only its privacy step.
    std::function<Gtk::Widget*(bool privacyOnly)> storyOnboarding;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  static Gtk::Widget* splash() { return dependencies().splash(); }
  static Gtk::Widget* mainScreen() { return dependencies().mainScreen(); }
  static Gtk::Widget* signInScreen() { return dependencies().signInScreen(); }
  static Gtk::Widget* storyOnboarding(bool privacyOnly) { return dependencies().storyOnboarding(privacyOnly); }
};

}  // namespace nelvo

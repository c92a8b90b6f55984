#pragma once
// Lets any part ask the mounted entry gate to move on to the main entry,
// through the privacy decision. The entry gate registers its destination
// setter here while it exists.
#include <cstdint>
#include <functional>

namespace Gtk {
class Widget;
}

namespace nelvo {

class PrivacyConsentStore;

// Replaces the entry gate's content by the given (managed) screen.
using EntryGateDestinationSetter = std::function<void(Gtk::Widget*)>;
// Builds the main entry screen (a managed widget).
using ScreenBuilder = std::function<Gtk::Widget*()>;

class AppEntryRouter {
 public:
  // When an entry gate has registered its setter, starts
  // PrivacyConsentGate::setMainOrPrivacy(consent, buildMain, setter) without
  // waiting; otherwise does nothing.
  static void goToMain(PrivacyConsentStore& consent, ScreenBuilder buildMain);

  // The entry gate's registration: the returned id removes exactly this
  // registration (a later gate's setter survives an earlier gate's removal).
  static std::uint64_t registerDestinationSetter(EntryGateDestinationSetter setter);
  static void unregisterDestinationSetter(std::uint64_t id);
  static bool hasDestinationSetter();
};

}  // namespace nelvo

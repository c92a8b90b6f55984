/*
 * Chooses between the main screen and the privacy onboarding from one stored flag. The answer of
 * isCompleted() goes to build(), and the entry points differ in whether the widget is returned,
 * shown as a navigator route or handed to a setter. The store is taken by reference, so it must
 * outlive the awaited call.
 */
#include "core/services/foundation/privacy_consent_gate.h"

#include <gtkmm/widget.h>

#include "core/navigation/entry_screens.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/navigator.h"

namespace nelvo {

namespace {
Gtk::Widget* build(bool completed, const ScreenBuilder& buildMain) {
  return completed ? buildMain() : EntryScreens::storyOnboarding(true);
}
}  // namespace

platform::Task<bool> PrivacyConsentGate::isCompleted(PrivacyConsentStore& store) {
  const bool shown = co_await store.hasShownNotice();
  co_return shown;
}

platform::Task<Gtk::Widget*> PrivacyConsentGate::mainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain) {
  const bool completed = co_await isCompleted(store);
  co_return build(completed, buildMain);
}

platform::Task<void> PrivacyConsentGate::replaceStackWithMainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain,
                                                                      platform::Navigator* navigator) {
  if (!navigator) co_return;
  // Taken before the wait, since a navigator destroyed in the meantime could no longer be asked
  // for a token.
  platform::AliveToken alive = platform::aliveTokenOf(*navigator);
  const bool completed = co_await isCompleted(store);
  if (alive.expired()) co_return;
  // The flag and the builder are captured by value because the route may build its page after this
  // coroutine has ended.
  auto route = platform::namedPageRoute([completed, buildMain] { return build(completed, buildMain); },
                              completed ? kMainRouteName : kPrivacyRouteName);
  navigator->replaceStack({route});
}

platform::Task<void> PrivacyConsentGate::setMainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain,
                                                         EntryGateDestinationSetter setDestination) {
  Gtk::Widget* screen = co_await mainOrPrivacy(store, std::move(buildMain));
  if (setDestination) setDestination(screen);
}

}  // namespace nelvo

/*
 * Keeps the splash up while one coroutine works out where the user goes, then puts the chosen view
 * in its place. The constructor only arranges for start() to run after the first frame; start()
 * gathers the services and spawns resolve(), which awaits choose() and turns the answer into a
 * widget through show(). choose() decides and touches no widget. The widget can go during an
 * await, so both coroutines carry an alive token, and resolve() uses self only after checking it.
 */
#include "ui/screens/native_onboarding_entry_gate.h"

#include "app_services.h"
#include "core/navigation/entry_screens.h"
#include "core/onboarding/onboarding_entry_resolver.h"
#include "core/providers/locale_provider.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "main.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/frame_callbacks.h"
#include "ui/screens/app_entry_gate.h"

namespace nelvo {

NativeOnboardingEntryGate::NativeOnboardingEntryGate() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("NativeOnboardingEntryGate");
  splash_ = EntryScreens::splash();
  pack_start(*splash_, true, true);
  show_all();
  // The token ends as soon as GTK destroys the widget, not only in the C++ destructor, so a
  // coroutine that resumes between the two leaves the box alone.
  platform::onWidgetDestroyed(*this, platform::guard(alive_.token(), [this] { alive_.reset(); }));
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] { start(); }));
}

NativeOnboardingEntryGate::~NativeOnboardingEntryGate() { alive_.reset(); }

void NativeOnboardingEntryGate::start() {
  LocaleProvider* locale = nullptr;
  // Stays null when no shared objects are found above this widget; choose() then skips the
  // language step.
  if (auto* shared = AppSharedObjects::maybeOf(*this)) locale = shared->localeProvider.get();
  platform::spawn(resolve(this, alive_.token(), &AppEntryGate::authServiceOf(*this),
                          &AppEntryGate::authStateOf(*this), locale));
}

void NativeOnboardingEntryGate::show(Gtk::Widget* view) {
  // Clearing splash_ keeps a later call from removing it twice. What is on show goes first, so the
  // box holds one view at a time.
  if (splash_) remove(*splash_);
  if (child_) remove(*child_);
  splash_ = nullptr;
  child_ = view;
  pack_start(*view, true, true);
  view->show_all();
}

platform::Task<void> NativeOnboardingEntryGate::resolve(NativeOnboardingEntryGate* self, platform::AliveToken alive,
                                                        AuthService* authService, AuthStateStore* state,
                                                        LocaleProvider* locale) {
  // attempt() turns an exception into a value, so a failure carries on below with
  // Choice::appEntryGate.
  auto chosen = co_await platform::attempt(choose(alive, authService, state, locale));
  if (!chosen) {
    // The second gate hydrates again and ends on the sign-in screen if that fails too.
    AppLogger::error("Entry gate could not choose the onboarding", "entry", errorDetails(chosen.error()));
  }
  // Checked after the logging, so a failure is reported even when the widget has gone.
  if (alive.expired()) co_return;
  const Choice choice = chosen ? chosen.value() : Choice::appEntryGate;
  switch (choice) {
    case Choice::appEntryGate:
      self->show(Gtk::manage(new AppEntryGate()));
      break;
    case Choice::privacyOnly:
      self->show(EntryScreens::storyOnboarding(true));
      break;
    case Choice::story:
      self->show(EntryScreens::storyOnboarding(false));
      break;
  }
}

platform::Task<NativeOnboardingEntryGate::Choice> NativeOnboardingEntryGate::choose(platform::AliveToken alive,
                                                                                   AuthService* authService,
                                                                                   AuthStateStore* state,
                                                                                   LocaleProvider* locale) {
  // The splash stays while the service layer starts after the first frame.
  co_await serviceLayerStarted();
  // What is returned for a gone widget has no effect: resolve() checks the same token before it
  // reads the choice.
  if (alive.expired()) co_return Choice::appEntryGate;
  co_await AppEntryGate::hydrate(*authService);
  if (alive.expired()) co_return Choice::appEntryGate;
  const bool signedIn = co_await AppEntryGate::hasIdentity(*state);
  if (signedIn) {
    const OnboardingEntryDestination destination = co_await OnboardingEntryResolver::resolve(
      true, AppServices::current().privacyConsent(), AppServices::current().onboardingStore());
    if (alive.expired()) co_return Choice::appEntryGate;
    // Settled in the background: a signed-in user sees no language step.
    if (locale) platform::spawn(locale->ensureInitialized());
    // For a signed-in user only privacyOnly leads to an onboarding; a story answer also ends in
    // the entry gate.
    co_return destination == OnboardingEntryDestination::privacyOnly ? Choice::privacyOnly : Choice::appEntryGate;
  }
  if (locale) co_await locale->ensureInitialized();
  if (alive.expired()) co_return Choice::appEntryGate;
  const OnboardingEntryDestination destination = co_await OnboardingEntryResolver::resolve(
      false, AppServices::current().privacyConsent(), AppServices::current().onboardingStore());
  switch (destination) {
    case OnboardingEntryDestination::story:
      co_return Choice::story;
    case OnboardingEntryDestination::privacyOnly:
      co_return Choice::privacyOnly;
    case OnboardingEntryDestination::standardAuth:
      break;
  }
  co_return Choice::appEntryGate;
}

}  // namespace nelvo

/*
 * Shows a splash, works out which first screen the user should get, and swaps it in. After the
 * first frame a coroutine restores the sign-in state, then settles onboarding, then the choice
 * between sign-in and the main screen; an exception on the way leads to sign-in. Screens replace
 * each other through _setDestination, reached directly or through a setter that other code can
 * hold. Because the gate can be destroyed during an await, callbacks and coroutines carry its
 * alive token and check it before they touch the gate.
 */
#include "ui/screens/app_entry_gate.h"

#include <utility>

#include <gtk/gtk.h>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/navigation/app_entry_router.h"
#include "core/navigation/desktop_entry_routing.h"
#include "core/navigation/entry_screens.h"
#include "core/onboarding/onboarding_entry_resolver.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/foundation/privacy_consent_gate.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/frame_callbacks.h"
#include "ui/screens/app_entry_gate_scope.h"

namespace nelvo {

namespace {

// A view that was built for a gate that is gone: nobody will hold it.
void drop(Gtk::Widget* view) {
  // A view that already has a parent belongs to that container and is left alone.
  if (view && !view->get_parent()) gtk_widget_destroy(GTK_WIDGET(view->gobj()));
}

}  // namespace

// An object shared through the widget tree wins over the process-wide service, provided its
// pointer is set.
AuthService& AppEntryGate::authServiceOf(Gtk::Widget& context) {
  if (auto* shared = AppSharedObjects::maybeOf(context); shared && shared->authService) return *shared->authService;
  return AppServices::current().authService();
}

AuthStateStore& AppEntryGate::authStateOf(Gtk::Widget& context) {
  if (auto* shared = AppSharedObjects::maybeOf(context); shared && shared->authStateStore)
    return *shared->authStateStore;
  return AppServices::current().authState();
}

// A custom hydrate replaces the standard bootstrap; it does not run in addition to it.
platform::Task<void> AppEntryGate::hydrate(AuthService& authService) {
  if (const auto& custom = dependencies().hydrate) {
    co_await custom(authService);
    co_return;
  }
  co_await AuthBootstrap::ensureHydrated(authService, AppServices::current().ownerSessionAccount());
}

// The state store is asked first; only when it reports no sign-in does the session account decide.
platform::Task<bool> AppEntryGate::hasIdentity(AuthStateStore& state) {
  if (state.accountSignedIn()) co_return true;
  co_return AppSessionIdentity::hasFullAccountIdentitySync(AppServices::current().ownerSessionAccount().get());
}

AppEntryGate::AppEntryGate() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("AppEntryGate");
  // The newest gate is the one goToMain reaches.
  registration_ = AppEntryRouter::registerDestinationSetter(setter());
  content_ = EntryScreens::splash();
  pack_start(*content_, true, true);
  show_all();
  platform::onWidgetDestroyed(*this, platform::guard(alive_.token(), [this] { end(); }));
  // Deferred until after a frame, so the splash is in place before any of the slow work begins.
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] { start(); }));
}

AppEntryGate::~AppEntryGate() { end(); }

// Can run twice, from the destroy callback and again from the destructor, so both steps have to
// bear repetition. The token goes first, which makes setters already handed out drop their views.
void AppEntryGate::end() {
  alive_.reset();
  // Only this gate's own registration: a newer gate stays the target.
  AppEntryRouter::unregisterDestinationSetter(registration_);
}

// The setter may outlive the gate, so it carries its own token and tests that before using the raw
// pointer. A view that comes too late is destroyed rather than leaked.
std::function<void(Gtk::Widget*)> AppEntryGate::setter() {
  return [self = this, alive = alive_.token()](Gtk::Widget* view) {
    if (alive.expired()) return drop(view);
    self->_setDestination(view);
  };
}

void AppEntryGate::_setDestination(Gtk::Widget* view) {
  if (!alive_.alive()) return drop(view);
  // A null view keeps the current screen instead of leaving the gate blank.
  if (!view) return;
  auto* scope = Gtk::manage(new AppEntryGateScope(*view, platform::guard(alive_.token(), [this] { showLogin(); }),
                                                 platform::guard(alive_.token(), [this] { _openMainGuarded(); })));
  // The replaced screen is destroyed, not just unparented: a removed child
  // can stay referenced, and it would keep listening to process-wide
  // notifiers after its gate moved on.
  if (auto* old = std::exchange(content_, nullptr)) gtk_widget_destroy(GTK_WIDGET(old->gobj()));
  // Two pointers for two layers: content_ is the scope that is packed here and destroyed at the
  // next swap, destination_ is the bare screen inside it.
  content_ = scope;
  destination_ = view;
  pack_start(*scope, true, true);
  scope->show_all();
}

void AppEntryGate::showLogin() { _setDestination(EntryScreens::signInScreen()); }

void AppEntryGate::_openMainGuarded() {
  auto step = logFailure("Opening the main screen failed", "entry");
  // The screen arrives through the setter, not through this pointer, so a consent step that
  // finishes after the gate has gone does no harm to it.
  auto work = PrivacyConsentGate::setMainOrPrivacy(AppServices::current().privacyConsent(),
                                                   [] { return EntryScreens::mainScreen(); }, setter());
  platform::spawn(platform::logged(std::move(step), std::move(work)));
}

// Both services are looked up now, while the gate certainly exists; the coroutine is static and
// receives them as pointers, so it needs no widget lookup later.
void AppEntryGate::start() {
  platform::spawn(resolve(this, alive_.token(), &authServiceOf(*this), &authStateOf(*this)));
}

// Wraps the steps so that an exception becomes a value. It is logged even if the gate has gone,
// but the fall back to sign-in needs a living gate.
platform::Task<void> AppEntryGate::resolve(AppEntryGate* self, platform::AliveToken alive, AuthService* authService,
                                           AuthStateStore* state) {
  auto outcome = co_await platform::attempt(resolveSteps(self, alive, authService, state));
  if (outcome) co_return;
  AppLogger::error("Entry gate could not choose the first screen", "entry", errorDetails(outcome.error()));
  if (alive.expired()) co_return;
  self->showLogin();
}

platform::Task<void> AppEntryGate::resolveSteps(AppEntryGate* self, platform::AliveToken alive,
                                                AuthService* authService, AuthStateStore* state) {
  // The window is shown: a locked keyring that holds the credential key may
  // ask the user once, while the first screen is chosen.
  CredentialUnlockAttempt unlock = AppServices::current().credentialStore().openUnlockAttempt();
  // The unlock attempt is a named local, so it lives through this await and those that follow,
  // until the coroutine ends. As a temporary it would be gone before hydration starts.
  co_await hydrate(*authService);
  if (alive.expired()) co_return;
  const bool signedIn = co_await hasIdentity(*state);
  const OnboardingEntryDestination onboarding = co_await OnboardingEntryResolver::resolve(
      signedIn, AppServices::current().privacyConsent(), AppServices::current().onboardingStore());
  // The two awaits above use only services, so one check after them is enough. Keep the rule when
  // adding steps: test the token after the last await and before any use of self.
  if (alive.expired()) co_return;
  // Onboarding comes before routing: on this path monitoring is not scheduled and no routing event
  // is sent. The flag tells the story screen to show the privacy part only.
  if (onboarding != OnboardingEntryDestination::standardAuth) {
    self->_setDestination(EntryScreens::storyOnboarding(onboarding == OnboardingEntryDestination::privacyOnly));
    co_return;
  }
  authService->scheduleMonitoring();
  const EntryDestination destination = co_await DesktopEntryRouting::resolveDestination(
      authService, *AppServices::current().accountAuthService(), *state);
  const bool toMain = destination == EntryDestination::mainScreen;
  // For a sign-in destination the event carries "sign_in" and false, next to the identity found
  // earlier. It is awaited before the swap, so the splash stays up until it completes.
  auto routed = AnalyticsService::appEntryRouted(toMain ? "main_screen" : "sign_in", toMain, signedIn);
  co_await std::move(routed);
  if (alive.expired()) co_return;
  if (!toMain) {
    self->showLogin();
    co_return;
  }
  ScreenBuilder buildMain = [] { return EntryScreens::mainScreen(); };
  // The consent gate decides whether the main screen or the privacy step is placed. The builder is
  // passed instead of a finished screen, so nothing is built here ahead of that decision.
  auto shown = PrivacyConsentGate::setMainOrPrivacy(AppServices::current().privacyConsent(), std::move(buildMain),
                                                    self->setter());
  co_await std::move(shown);
}

}  // namespace nelvo

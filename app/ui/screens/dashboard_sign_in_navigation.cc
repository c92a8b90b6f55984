/*
 * Brings the main screen up after a sign-in by the first of three ways that is open: the
 * destination setter registered with AppEntryRouter, the entry gate scope, or a replacement of the
 * root navigator's stack. The pop comes before all three, so what depends on the old routes is
 * fetched ahead of it.
 */
#include "ui/screens/dashboard_sign_in_navigation.h"

#include "app_services.h"
#include "core/navigation/app_entry_router.h"
#include "core/navigation/entry_screens.h"
#include "core/services/foundation/privacy_consent_gate.h"
#include "core/utils/failure_log.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "ui/screens/app_entry_gate_scope.h"

namespace nelvo {

void DashboardSignInNavigation::completeToMain(Gtk::Widget* context, AppEntryGateScope* entryGate) {
  // The scope is looked up before the pop: `context` may sit on a route the
  // pop destroys.
  AppEntryGateScope* scope = entryGate;
  if (!scope && context) scope = AppEntryGateScope::maybeOf(*context);
  // The pop may destroy the scope; the token tells so afterwards without touching the dead
  // pointer.
  platform::AliveToken scopeAlive = scope ? platform::aliveTokenOf(*scope) : platform::AliveToken();

  platform::Navigator* root = rootNavigatorKey().currentState();
  if (root && root->canPop()) root->popUntilFirst();

  ScreenBuilder buildMain = [] { return EntryScreens::mainScreen(); };
  if (AppEntryRouter::hasDestinationSetter()) {
    AppEntryRouter::goToMain(AppServices::current().privacyConsent(), std::move(buildMain));
    return;
  }
  if (scope && !scopeAlive.expired()) {
    scope->openMain();
    return;
  }
  // With no setter, no live scope and no root navigator the call ends without effect.
  if (!root) return;
  auto step = logFailure("Opening the main screen failed", "entry");
  auto work = PrivacyConsentGate::replaceStackWithMainOrPrivacy(AppServices::current().privacyConsent(),
                                                                std::move(buildMain), root);
  platform::spawn(platform::logged(std::move(step), std::move(work)));
}

void DashboardSignInNavigation::completeToVpnLogin(Gtk::Widget* context, AppEntryGateScope* entryGate) {
  completeToMain(context, entryGate);
}

}  // namespace nelvo

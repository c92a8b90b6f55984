/*
 * Turns a refused tunnel authentication into something on screen and, for a profile in use
 * elsewhere, into a next step. A failure enters at showConnectFailure, which sends that one reason
 * to the takeover sheet and the others to a snack bar. The sheet gets two callbacks that do the
 * service calls, and its result decides between stopping, reconnecting and opening the profile
 * settings. A static flag shared by all callers keeps a second sheet from opening over the first.
 */
#include "ui/components/vpn_auth_failure_handler.h"

#include <gtkmm/widget.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "ui/screens/settings/vpn_profiles_settings_screen.h"
#include "ui/widgets/profile_connected_elsewhere_sheet.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_profiles_api_service.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/ui/overlay.h"

namespace nelvo {

using platform::Task;

bool VpnAuthFailureHandler::profileSheetOpen_ = false;

namespace {

// get_toplevel returns the topmost ancestor even when that is no window, so a detached widget
// would pass a plain null check. Asking whether the ancestor is a real toplevel tells the two
// apart.
bool isMounted(Gtk::Widget* widget) {
  if (!widget) return false;
  auto* top = widget->get_toplevel();
  return top && top->get_is_toplevel();
}

Task<bool> disconnectElsewhere(std::int64_t profileId) {
  // Held as a local so that the service stays in the coroutine frame while the request is awaited.
  auto profiles = VpnProfilesApiService::withAccountToken(AppServices::current().accountAuthService());
  const bool ok = co_await profiles->disconnectProfile(profileId);
  co_return ok;
}

Task<bool> takeOverProfile(std::optional<std::int64_t> profileId, bool takeover) {
  VpnAuthResult result =
      co_await AppServices::current().vpnAuthCoordinator().exchangeOwnerSanctumSession(profileId, false, takeover);
  co_return result.success;
}

// Clears the open-sheet flag on every way out of the sheet.
struct SheetOpen {
  explicit SheetOpen(bool& flag) : flag_(flag) { flag_ = true; }
  ~SheetOpen() { flag_ = false; }
  bool& flag_;
};

}  // namespace

// Prefers the root navigator's context, since the caller's screen may be short-lived; the given
// widget is only the fallback and may be null, which isMounted then rejects.
Gtk::Widget* VpnAuthFailureHandler::_dialogContext(Gtk::Widget* context) {
  if (auto* root = rootNavigatorKey().currentContext()) return root;
  return context;
}

// Two reasons have a fixed text that ignores the service's message. The others pass that message
// through the shared sanitizer, along with the general authentication text.
std::string VpnAuthFailureHandler::messageText(const AppLocalizations& l, const VpnAuthFailure& failure) {
  switch (failure.reason) {
    case VpnAuthFailureReason::invalidCredentials: return l.invalidVpnCredentials();
    case VpnAuthFailureReason::profileNotReady: return l.entitlementDenialProvisioningPending();
    default: break;
  }
  return UserFacingErrors::_sanitizeMessage(l, failure.message, l.authenticationFailedMessage());
}

Task<void> VpnAuthFailureHandler::showConnectFailure(Gtk::Widget* context, VpnAuthFailure failure,
                                                     Reconnect onReconnect) {
  if (failure.reason == VpnAuthFailureReason::profileAlreadyConnected) {
    co_await _showProfileAlreadyConnected(context, std::move(failure), std::move(onReconnect));
    co_return;
  }
  co_await showMessage(context, std::move(failure));
}

Task<void> VpnAuthFailureHandler::showMessage(Gtk::Widget* context, VpnAuthFailure failure) {
  Gtk::Widget* dialogContext = _dialogContext(context);
  if (!isMounted(dialogContext)) co_return;
  platform::Overlay* messenger = rootScaffoldMessengerKey().currentState();
  // With no root messenger the overlay around the context is tried; if that is missing too, the
  // message is dropped silently.
  if (!messenger) messenger = platform::Overlay::maybeOf(*dialogContext);
  if (!messenger) co_return;
  platform::SnackBarOptions options;
  options.message = messageText(L10nX::l10n(*dialogContext), failure);
  options.floating = true;
  messenger->showSnackBar(std::move(options));
}

Task<void> VpnAuthFailureHandler::_showProfileAlreadyConnected(Gtk::Widget* context, VpnAuthFailure failure,
                                                               Reconnect onReconnect) {
  // A second failure that arrives while the sheet is up is ignored, without a message either.
  if (profileSheetOpen_) co_return;
  Gtk::Widget* dialogContext = _dialogContext(context);
  if (!isMounted(dialogContext)) co_return;
  // The sheet is built from the takeover context, so a failure lacking one is reported as a plain
  // message instead.
  if (!failure.takeoverContext) {
    co_await showMessage(context, std::move(failure));
    co_return;
  }
  // The inner block ends the flag's scope before the result is acted on. Otherwise a reconnect
  // that again meets a profile in use would find the flag still set, and its sheet would never
  // appear.
  std::optional<ProfileTakeoverSheetResult> result;
  {
    SheetOpen open(profileSheetOpen_);
    result = co_await showProfileConnectedElsewhereSheet(*dialogContext, *failure.takeoverContext, &takeOverProfile,
                                                         &disconnectElsewhere);
  }
  if (!result || *result == ProfileTakeoverSheetResult::cancelled) co_return;
  if (*result == ProfileTakeoverSheetResult::connected) {
    // The failure is now resolved, so it is cleared before the reconnect, which may record a new
    // one.
    AppServices::current().vpnAuthCoordinator().clearLastFailure();
    if (onReconnect) co_await onReconnect();
    co_return;
  }
  // Create a profile: on the root navigator, even when the caller's screen
  // has gone meanwhile (the caller's own widget is not looked at again).
  Gtk::Widget* now = rootNavigatorKey().currentContext();
  auto* navigator = rootNavigatorKey().currentState();
  if (!navigator || !isMounted(now)) co_return;
  co_await navigator->push(namedPageRoute(&makeVpnProfilesSettingsScreen, VpnProfilesSettingsScreen::kRouteName));
}

}  // namespace nelvo

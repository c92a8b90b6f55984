/*
 * Asks whether to sign out, then runs the sign-out as one coroutine over a set of replaceable
 * functions. SignOutConfirmDialog only yields a bool; run does the work and does not ask again, so
 * a caller awaits ask first. In run each awaited step goes through platform::attempt, which turns
 * an exception into a value, so a failed step is noted and the next one still starts. The screen
 * can be closed during any of these waits, so it is checked at the start and again before
 * navigation. The tunnel work is posted before the page is replaced and owns copies of all it
 * needs.
 */
#include "ui/screens/settings/settings_sign_out.h"

#include <gtkmm/label.h>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/platform_vpn/nelvo_vpn.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/widgets/dialog_pill_button.h"
#include "ui/widgets/logout_progress_dialog.h"

namespace nelvo {

using platform::Task;
using Tokens = PremiumUiTokens;

namespace {

constexpr const char* kSignOutLog = "settings";

// Turns a failed result that carries an exception back into a throw, because
// disconnectInBackground learns of failures through platform::attempt.
platform::Task<void> disconnectThroughFacade(UnifiedVpnService& service) {
  DisconnectResult result = co_await AppServices::current().disconnectFacade().disconnectForUser(service);
  if (!result.success && result.error) std::rethrow_exception(result.error);
}

platform::Task<void> reportSignOut(std::string mode) {
  platform::Task<void> reporting = AnalyticsService::authLogout(std::move(mode));
  co_await std::move(reporting);
}

platform::Task<void> clearStoredCredentials() { co_await AppServices::current().credentialStore().clearAll(); }

// Prefers the program's root navigator, so the sign-in page replaces the whole stack even when the
// screen sits in a nested navigator. Can return null, which run checks.
platform::Navigator* rootNavigatorOf(Gtk::Widget& screen) {
  if (auto* root = rootNavigatorKey().currentState()) return root;
  return platform::Navigator::maybeOf(screen);
}

// The token is tested before the pointer is used: after an await the screen may be destroyed, and
// `screen` would then dangle. A living widget is not enough either; its navigator must still hold
// it.
bool screenShown(Gtk::Widget* screen, const platform::AliveToken& alive) {
  if (alive.expired() || !screen) return false;
  auto* navigator = platform::Navigator::maybeOf(*screen);
  return navigator && navigator->holds(*screen);
}

// The buttons close the dialog with a bool: Logout gives true, Cancel false. A dialog closed
// without a value gives an empty any, which counts as false. The pointer form of any_cast yields
// null for another type, so the value cast after it cannot throw bad_any_cast.
platform::Task<bool> askSignOut(platform::Overlay* overlay, Gtk::Widget* dialog) {
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  std::any result = co_await overlay->showDialog(dialog, options);
  co_return result.has_value() && std::any_cast<bool>(&result) && std::any_cast<bool>(result);
}

}  // namespace

// Builds the whole dialog once from the theme of `context`. Neither button does any sign-out work;
// they differ only in the bool passed to closeModalOf, which askSignOut receives.
SignOutConfirmDialog::SignOutConfirmDialog(Gtk::Widget& context)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 14) {
  const AppLocalizations& l = l10n();
  const bool dark = Tokens::isDark(context);
  platform::setWidgetCss(*this, BoxDecoration{Tokens::surfaceFor(dark), std::nullopt, 0, 24.0}.css() +
                                    " padding: 22px 22px 18px 22px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
  set_size_request(320, -1);

  auto* heading = row(10);
  auto* icon = Gtk::manage(new KitIcon("logout", Tokens::kDestructiveRed, 24));
  icon->set_name(kIconName);
  icon->set_valign(Gtk::ALIGN_CENTER);
  heading->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = kitTextLabel(l.logoutConfirmTitle(), kitTextStyle(19, 700, Tokens::textPrimary(dark)), kTitleName);
  title->set_hexpand(true);
  heading->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*heading, Gtk::PACK_SHRINK);

  pack_start(*kitTextLabel(l.logoutConfirmVpn() + "\n" + l.logoutConfirmBody(),
                           kitTextStyle(14, 400, Tokens::textSecondary(dark)), kBodyName),
             Gtk::PACK_SHRINK);

  auto* cancel = textButton(l.cancel(), kCancelName, [this] { platform::Overlay::closeModalOf(*this, false); });
  // White on the warning red reads at large-text contrast, so the label is bold 18 px.
  auto* logout = Gtk::manage(new DialogPillButton(l.logout(), Tokens::kDestructiveRed, platform::kWhite,
                                                  [this] { platform::Overlay::closeModalOf(*this, true); }));
  logout->set_name(kLogoutName);
  Tokens::applyTextStyle(*logout->label(), kitTextStyle(18, 700, platform::kWhite));
  logout->set_hexpand(false);
  pack_start(*actionRow({cancel, logout}), Gtk::PACK_SHRINK);
  show_all();
}

// Without an overlay there is nowhere to ask, and the answer is false: no sign-out starts without
// an explicit yes.
Task<bool> SignOutConfirmDialog::ask(Gtk::Widget& context) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(context);
  if (!overlay) co_return false;
  auto* dialog = Gtk::manage(new SignOutConfirmDialog(context));
  const bool confirmed = co_await askSignOut(overlay, dialog);
  co_return confirmed;
}

// Each function looks up AppServices::current() when it is called, not when it is created, so it
// works with the services current at that moment. Functions may be left unset, as
// resetSettingsModel is here: run and disconnectInBackground test each one before calling it and
// skip its step.
SettingsSignOut::Dependencies SettingsSignOut::standard() {
  Dependencies d;
  d.readMode = [] { return AppServices::current().userModes().getMode(); };
  d.performFullLogout = [] { return AppServices::current().authLogoutService().performFullLogout(); };
  d.clearCredentials = [] { return clearStoredCredentials(); };
  d.reportLogout = [](std::string mode) { return reportSignOut(std::move(mode)); };
  d.vpnService = [] { return AppServices::current().unifiedVpnService(); };
  d.disconnectForUser = [](UnifiedVpnService& service) { return disconnectThroughFacade(service); };
  d.stopVpn = [] { return NelvoVpn::stopVpn(); };
  d.buildSignIn = [] { return makeUnifiedLoginScreen(); };
  return d;
}

// Anything read that is not `shared` is reported as "owner"; a mode added to UserMode would also
// land there until it gets its own case.
std::string SettingsSignOut::modeName(const std::optional<UserMode>& mode) {
  if (!mode) return "unknown";
  return *mode == UserMode::shared ? "shared" : "owner";
}

// Both parameters are taken by value, so the coroutine keeps the functions and the service alive
// while it waits, even after run has ended. With both steps hanging it waits at most 10000 + 5000
// ms, 15 seconds.
Task<void> SettingsSignOut::disconnectInBackground(Dependencies deps, std::shared_ptr<UnifiedVpnService> service) {
  if (service && deps.disconnectForUser) {
    // The timeout raises into the same attempt as a failed disconnect, so an overrun and an error
    // both end in the log line below and then go on to the stop.
    Task<void> disconnecting = platform::withTimeout(deps.disconnectForUser(*service), kDisconnectLimit);
    auto disconnected = co_await platform::attempt(std::move(disconnecting));
    if (!disconnected)
      AppLogger::warning("Sign-out disconnect did not finish: " + errorText(disconnected.error()), kSignOutLog);
  }
  // Always: a disconnect that hung must not leave the engine running.
  if (deps.stopVpn) {
    Task<void> stopping = platform::withTimeout(deps.stopVpn(), kStopLimit);
    auto stopped = co_await platform::attempt(std::move(stopping));
    if (!stopped) AppLogger::warning("Sign-out stop did not finish: " + errorText(stopped.error()), kSignOutLog);
  }
}

// Order matters here: mode, logout, report, model reset, tunnel, page. A failure in one of the
// first four does not end the sequence.
Task<void> SettingsSignOut::run(Dependencies deps, Gtk::Widget* screen, platform::AliveToken screenAlive) {
  if (!screenShown(screen, screenAlive)) co_return;
  // Spawned and not awaited, so the progress dialog is up while the steps below run.
  platform::spawn(LogoutProgressDialog::show(*screen));

  std::optional<UserMode> mode;
  if (deps.readMode) {
    Task<std::optional<UserMode>> reading = deps.readMode();
    auto read = co_await platform::attempt(std::move(reading));
    if (read) mode = read.value();
    else AppLogger::warning("Sign-out could not read the user mode: " + errorText(read.error()), kSignOutLog);
  }

  // Set by a failed logout or a failed report, not by a failed mode read. Its only effect is the
  // reset of the settings model further down.
  bool failed = false;
  if (deps.performFullLogout) {
    Task<void> logout = deps.performFullLogout();
    auto loggedOut = co_await platform::attempt(std::move(logout));
    // The failure arrives as a value, so the fallback can be awaited here; C++ does not allow
    // co_await inside a catch handler.
    if (!loggedOut) {
      failed = true;
      AppLogger::warning("Sign-out failed: " + errorText(loggedOut.error()), kSignOutLog);
      if (deps.clearCredentials) {
        Task<void> clearing = deps.clearCredentials();
        auto cleared = co_await platform::attempt(std::move(clearing));
        if (!cleared)
          AppLogger::error("Sign-out could not clear the stored credentials: " + errorText(cleared.error()),
                           kSignOutLog);
      }
    }
  }
  // Sent after a failed logout too, with the mode read before the logout began.
  if (deps.reportLogout) {
    Task<void> reporting = deps.reportLogout(modeName(mode));
    auto reported = co_await platform::attempt(std::move(reporting));
    if (!reported) failed = true;
  }
  if (failed && deps.resetSettingsModel) {
    try {
      deps.resetSettingsModel();
    } catch (...) {
      // A model that cannot reset reloads anyway at the next visit: nothing to do.
    }
  }

  // Checked again because the awaits above gave the user time to close the screen. When it is gone
  // no service is fetched, and the background task then only stops the engine.
  const bool shown = screenShown(screen, screenAlive);
  std::shared_ptr<UnifiedVpnService> service = shown && deps.vpnService ? deps.vpnService() : nullptr;
  // Runs once this step yields, while the sign-in page is already coming in.
  platform::post([deps, service] { platform::spawn(disconnectInBackground(deps, service)); });

  // Must stay below the post: a screen that is gone ends the sequence here, but the tunnel still
  // has to come down.
  if (!shown || !deps.buildSignIn) co_return;
  platform::Navigator* navigator = rootNavigatorOf(*screen);
  if (!navigator) co_return;
  // Held in a local because it may be needed twice, for the route with the fade and for the plain
  // one in the handler.
  auto build = deps.buildSignIn;
  try {
    navigator->replaceStack({platform::namedPageRoute(build, kHomeRoute, platform::PageTransition::kFade)},
                            kSignInFadeMs);
  } catch (...) {
    // Second try without the transition, so a fault in the animated change does not leave a
    // signed-out user on the settings page.
    AppLogger::warning("Sign-out navigation failed: " + errorText(std::current_exception()), kSignOutLog);
    navigator->replaceStack({platform::namedPageRoute(build, kHomeRoute)});
  }
}

}  // namespace nelvo

/*
 * Runs a Google sign-in from token to main screen as coroutines in two stages. The first obtains
 * an ID token from the given source, exchanges it through the orchestrator, and turns the outcome
 * into one result: success with a destination, cancelled, or a message in the user's language. The
 * second takes a successful result and moves the app on. It applies the navigation once directly
 * and once after a frame, with a process-wide flag keeping the second from repeating a completed
 * first. Analytics calls accompany each outcome of the first stage, tagged with the step that
 * failed.
 */
#include "ui/screens/auth/social_auth_flow.h"

#include <utility>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/exceptions/app_exception.h"
#include "ui/screens/dashboard_sign_in_navigation.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/owner_login_completion.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/social_auth_orchestrator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/navigator.h"
#include "ui/screens/app_entry_gate_scope.h"

namespace nelvo {

namespace {

// Tells analytics where a failure arose: before the account service was asked, which includes an
// empty token, or in the service's own answer.
constexpr const char* kSdkStep = "google_sdk";
constexpr const char* kAccountStep = "auth_social_google";

// One flag for the whole process, created on first use. Each accepted navigation clears it and a
// completed one sets it, so both applications of the same navigation see the same state.
bool& appliedFlag() {
  static bool applied = false;
  return applied;
}

// How the token source failed.
struct SourceFailure {
  // Selects which fields matter: desktop and platformChannel fill code and message, while other
  // leaves them empty and carries only the text.
  enum class Kind { desktop, platformChannel, other } kind = Kind::other;
  std::string code;
  std::optional<std::string> message;
  std::string text;  // the error's text form
};

// Rethrows the stored exception to recover its type, then copies out its strings so that later
// steps need not keep the exception. Anything of an unlisted type ends up as other.
SourceFailure classifyFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const GoogleDesktopOAuthException& e) {
    return {SourceFailure::Kind::desktop, e.code(), e.message(), e.what()};
  } catch (const PlatformException& e) {
    return {SourceFailure::Kind::platformChannel, e.code(), e.message(), e.what()};
  } catch (...) {
    return {SourceFailure::Kind::other, {}, std::nullopt, errorText(error)};
  }
}

// The account answer is attached only when the service refused the sign-in; failures of the token
// source leave it empty.
SocialAuthFlowResult failure(std::string message, std::optional<AccountAuthResult> account = std::nullopt) {
  SocialAuthFlowResult r;
  r.message = std::move(message);
  r.accountResult = std::move(account);
  return r;
}

// The answer of a failing token source: reported, logged where it carries
// the provider's own error text (through the redacting log, never standard
// output), and given the text of the code table.
platform::Task<SocialAuthFlowResult> sourceFailed(SourceFailure f, std::string locale) {
  const AppLocalizations& l = AppLocalizations::forLocale(locale);
  switch (f.kind) {
    case SourceFailure::Kind::desktop:
      co_await AnalyticsService::authSocialFailure(f.message, f.code, std::nullopt, kSdkStep);
      co_return failure(SocialAuthFlow::desktopErrorText(l, f.code));
    case SourceFailure::Kind::platformChannel: {
      // The status is searched for in the message text and may be absent. The log then says "n/a"
      // and the reported code stays plain.
      const std::optional<int> status = GoogleSocialAuthTokenSource::extractGoogleApiExceptionStatus(f.message);
      AppLogger::error("SocialAuthFlow SDK PlatformException code=" + f.code +
                           " apiStatus=" + (status ? std::to_string(*status) : std::string("n/a")) +
                           " message=" + f.message.value_or(""),
                       "auth");
      // With code "sign_in_failed" and status 10, analytics receives "sign_in_failed/10".
      const std::string code = status ? f.code + "/" + std::to_string(*status) : f.code;
      co_await AnalyticsService::authSocialFailure(f.message, code, std::nullopt, kSdkStep);
      co_return failure(UserFacingErrors::socialProviderFallback(l));
    }
    case SourceFailure::Kind::other:
      break;
  }
  AppLogger::error("SocialAuthFlow SDK error: " + f.text, "auth");
  co_await AnalyticsService::authSocialFailure(f.text, std::string("sdk_error"), std::nullopt, kSdkStep);
  co_return failure(UserFacingErrors::socialProviderFallback(l));
}

// After the account sign-in: the completion hook, then the owner tunnel
// session. Missing VPN credentials lead to the VPN login destination, every
// other outcome to the main screen.
platform::Task<SocialAuthFlowResult> completeSocialOwnerSignIn(AccountAuthResult account) {
  co_await OwnerLoginCompletion::afterDashboardSignIn();
  DesktopOwnerTunnelBootstrap::VpnBlock block = DesktopOwnerTunnelBootstrap::vpnBlockOf(account.vpn);
  const DesktopOwnerTunnelOutcome outcome =
      co_await DesktopOwnerTunnelBootstrap::bootstrap(&ProviderLocator::authServiceOrNew(), std::move(block));
  SocialAuthFlowResult r;
  r.success = true;
  r.destination = outcome == DesktopOwnerTunnelOutcome::needsCredentials ? SocialAuthDestination::vpnLogin
                                                                        : SocialAuthDestination::main;
  // Moved last, because the VPN block above is read from the same account.
  r.accountResult = std::move(account);
  co_return r;
}

// An absent account is treated like one without a VPN block. The outcome is dropped, since the
// caller goes to the main screen whatever it is.
platform::Task<void> bootstrapAgain(std::optional<AccountAuthResult> account) {
  DesktopOwnerTunnelBootstrap::VpnBlock block =
      DesktopOwnerTunnelBootstrap::vpnBlockOf(account ? account->vpn : std::nullopt);
  co_await DesktopOwnerTunnelBootstrap::bootstrap(&ProviderLocator::authServiceOrNew(), std::move(block));
}

// One application of the navigation; nothing once one has completed.
platform::Task<void> applyNavigation(SocialAuthFlowResult result, Gtk::Widget* element,
                                     platform::AliveToken elementAlive) {
  // Checked here and again after the awaits below, because another application may complete while
  // this one is suspended.
  if (appliedFlag()) co_return;
  AppEntryGateScope* scope = nullptr;
  // The element is touched only while its token is alive. Without a scope from it, the root
  // navigator's context is tried, which is also the route of the repeated application that passes
  // no element.
  if (element && !elementAlive.expired()) scope = AppEntryGateScope::maybeOf(*element);
  if (!scope)
    if (Gtk::Widget* rootContext = rootNavigatorKey().currentContext()) scope = AppEntryGateScope::maybeOf(*rootContext);
  // The scope may be destroyed during the awaits below, so its token is taken now and tested
  // before the pointer is used again.
  platform::AliveToken scopeAlive = scope ? platform::aliveTokenOf(*scope) : platform::AliveToken();

  if (result.destination == SocialAuthDestination::main) {
    if (result.accountResult && result.accountResult->success) co_await OwnerLoginCompletion::afterDashboardSignIn();
  } else {
    // A tunnel session that cannot be established does not keep the user
    // on the sign-in screen.
    auto step = logFailure("Owner tunnel bootstrap after Google sign-in failed", "auth");
    auto work = bootstrapAgain(result.accountResult);
    co_await platform::logged(std::move(step), std::move(work));
  }
  if (appliedFlag()) co_return;
  if (scopeAlive.expired()) scope = nullptr;
  // Both destinations end here; the destination only decides which preparation ran before. The
  // flag is set after the call, so a call that throws does not count as applied.
  DashboardSignInNavigation::completeToMain(rootNavigatorKey().currentContext(), scope);
  appliedFlag() = true;
}

void applyAgainAfterFrame(SocialAuthFlowResult result) {
  auto step = logFailure("Navigation after Google sign-in failed", "auth");
  auto work = applyNavigation(std::move(result), nullptr, platform::AliveToken());
  platform::spawn(platform::logged(std::move(step), std::move(work)));
}

}  // namespace

// True once a navigation has completed, until the next successful result starts a new one.
bool SocialAuthFlow::navigationApplied() { return appliedFlag(); }

// For example, "callback_timeout" reads as a connection failure and "token_exchange_failed" as a
// failed Google sign-in, while an unlisted code gets the general provider text.
std::string SocialAuthFlow::desktopErrorText(const AppLocalizations& l, const std::string& code) {
  if (code == "loopback_bind_failed" || code == "callback_timeout" || code == "callback_missing_code" ||
      code == "callback_error" || code == "browser_launch_failed")
    return l.errConnectionFailed();
  if (code == "callback_state_mismatch" || code == "missing_client_secret" || code == "token_exchange_failed")
    return l.errGoogleSignInFailed();
  return UserFacingErrors::socialProviderFallback(l);
}

platform::Task<SocialAuthFlowResult> SocialAuthFlow::signIn(Gtk::Widget* context, SocialAuthEntryContext entryContext,
                                                            std::shared_ptr<SocialAuthTokenSource> source,
                                                            std::optional<std::string> vpnUsername) {
  // The language is taken now: the context may be gone when the texts are chosen.
  const AppLocalizations* catalogue = context ? L10nX::maybeL10n(*context) : nullptr;
  // English is used when there is no context or it yields no catalogue.
  const std::string locale = catalogue ? std::string(catalogue->localeName()) : std::string("en");
  const AppLocalizations& l = AppLocalizations::forLocale(locale);

  co_await AnalyticsService::authLaunchChoice("google");
  // Set before the token is requested, so it also applies to attempts that are then cancelled or
  // fail.
  co_await AppServices::current().userModes().setMode(UserMode::owner);

  // The attempt turns an exception into a value, because C++ does not allow co_await inside a
  // catch handler and the failure path has to await analytics.
  platform::Attempt<std::optional<std::string>> obtained = co_await platform::attempt(source->obtainIdToken());
  if (!obtained) {
    SourceFailure f = classifyFailure(obtained.error());
    SocialAuthFlowResult failed = co_await sourceFailed(std::move(f), locale);
    co_return failed;
  }
  // No token means the user cancelled, which carries no message. A token that is present but empty
  // is a failure, handled below.
  if (!obtained.value()) {
    co_await AnalyticsService::authSocialCancelled();
    SocialAuthFlowResult cancelled;
    cancelled.cancelled = true;
    co_return cancelled;
  }
  std::string idToken = std::move(*obtained.value());
  if (idToken.empty()) {
    co_await AnalyticsService::authSocialFailure(std::nullopt, std::string("missing_id_token"), std::nullopt, kSdkStep);
    co_return failure(UserFacingErrors::socialProviderFallback(l));
  }

  SocialAuthPathPlan plan = SocialAuthPathPolicy::plan(std::nullopt);
  SocialAuthOrchestrator orchestrator(AccountAuthSocialBackend(AppServices::current().accountAuthService()));
  SocialAuthOrchestrationResult outcome =
      co_await orchestrator.authenticate(std::move(idToken), plan, std::move(vpnUsername));
  AccountAuthResult account = std::move(outcome.result);

  if (account.success) {
    // The new-user flag is read here, before the account is moved into the completion step.
    co_await AnalyticsService::authSocialSuccess(account.isNewUser, entryContext == SocialAuthEntryContext::signUp);
    if (account.isNewUser) co_await AnalyticsService::saveConnectSuccess("google");
    SocialAuthFlowResult done = co_await completeSocialOwnerSignIn(std::move(account));
    co_return done;
  }

  // Analytics gets the code as the service sent it; only the choice of text below uses the trimmed
  // form.
  co_await AnalyticsService::authSocialFailure(account.message, account.errorCode, account.httpStatus, kAccountStep);
  // The code is read as the collision check reads it: blanks around it do not count.
  const std::optional<std::string> code =
      account.errorCode ? std::optional<std::string>(text::trim(*account.errorCode)) : std::nullopt;
  std::string text = UserFacingErrors::socialAuth(l, code, account.message, account.validationErrors);
  // The text is built first, as it reads fields of the account that is moved away here.
  co_return failure(std::move(text), std::move(account));
}

// Does nothing for a failed or cancelled result, or one without a destination, and then leaves the
// flag as it was.
platform::Task<void> SocialAuthFlow::navigateAfterSignIn(SocialAuthFlowResult result, Gtk::Widget* element) {
  if (!result.success || !result.destination) co_return;
  appliedFlag() = false;
  // Taken before the first suspension, while the caller's element still exists.
  platform::AliveToken elementAlive = element ? platform::aliveTokenOf(*element) : platform::AliveToken();
  // Passes a copy, since the result is needed again for the callback after the frame.
  co_await applyNavigation(result, element, elementAlive);
  // Once more after the next frame, in case the first could not complete.
  Gtk::Widget* frameWidget = rootNavigatorKey().currentState();
  if (!frameWidget) co_return;
  platform::addPostFrameCallback(*frameWidget, [result = std::move(result)] { applyAgainAfterFrame(result); });
}

}  // namespace nelvo

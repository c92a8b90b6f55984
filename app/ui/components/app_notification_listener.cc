/*
 * Subscribes to the application's event bus for as long as the widget lives and sorts each event
 * by its type. Leak, successful connection and session-expiry events start asynchronous actions,
 * whose failures are logged and go no further. A failed connection passes through a chain of
 * filters first, and what is left becomes a localized message for the user.
 */
#include "ui/components/app_notification_listener.h"

#include <gtkmm.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/events/app_event_bus.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "ui/widgets/vpn_connection_failed_dialog.h"

namespace nelvo {

namespace {

// Takes the action by value so that the coroutine frame owns the callable, with its captures,
// until the awaited task ends.
platform::Task<void> runQuietly(std::function<platform::Task<void>()> action) {
  try {
    co_await action();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Notification action failed: ") + e.what(), "general");
  }
}

// An action that was not connected is skipped, so the handlers below need not test for it.
void start(const std::function<platform::Task<void>()>& action) {
  if (action) platform::spawn(runQuietly(action));
}

}  // namespace

AppNotificationListener::AppNotificationListener(Gtk::Widget& child) {
  set_visible_window(false);
  add(child);
  subscription_ = AppServices::current().eventBus().subscribe([this](const AppEvent& e) { onEvent(e); });
}

AppNotificationListener::~AppNotificationListener() { subscription_.cancel(); }

void AppNotificationListener::onEvent(const AppEvent& event) {
  if (dynamic_cast<const VpnLeakDetectedEvent*>(&event)) {
    // While no texts can be resolved for this widget the event is dropped, not kept for later;
    // connection results follow the same rule.
    if (!L10nX::maybeL10n(*this)) return;
    start(actions().persistLeakDetected);
    return;
  }
  if (auto* completed = dynamic_cast<const VpnConnectionCompletedEvent*>(&event)) {
    if (!L10nX::maybeL10n(*this)) return;
    if (completed->success) {
      start(actions().clearPendingExpiryNotice);
      return;
    }
    onConnectionFailed(completed->error);
    return;
  }
  if (auto* expired = dynamic_cast<const VpnTunnelSessionExpiredEvent*>(&event)) {
    // Without a connected decision hook the answer is false and the notice is cleared. A true
    // answer leaves the pending notice untouched.
    bool surface = actions().shouldSurfaceExpiryAlert &&
                   actions().shouldSurfaceExpiryAlert(expired->source, expired->wasConnected);
    if (!surface) start(actions().clearPendingExpiryNotice);
  }
}

void AppNotificationListener::onConnectionFailed(const std::optional<std::string>& error) {
  // A failure without a text goes on as an empty string: it matches neither literal below and can
  // still lead to a notice.
  const std::string text = error.value_or("");
  if (text == "auth_denied") return;
  if (actions().removedServerNoticePending && actions().removedServerNoticePending()) return;
  if (text.find("SessionLeaseConnectException") != std::string::npos) return;
  // The error arrives as text, while the helpers below take an exception, so it is wrapped in one.
  auto asError = std::make_exception_ptr(std::runtime_error(text));
  if (UserFacingErrors::shouldSuppressVpnError(asError)) return;
  AppLocalizations* l = L10nX::maybeL10n(*this);
  if (!l) return;
  std::string message = UserFacingErrors::vpn(*l, asError, error);
  std::string title = l->notificationVpnConnectionFailedTitle();
  if (actions().showConnectionFailed)
    actions().showConnectionFailed(*this, message, title);
  else
    platform::spawn(VpnConnectionFailedDialog::show(message, title));
}

}  // namespace nelvo

/*
 * Runs a callback after the first frame that follows each insertion of a wrapper into a window.
 * The base class watches the hierarchy and queues the callback; the two listeners only supply what
 * it does.
 */
#include "ui/components/link_listeners.h"

#include "app_services.h"
#include "core/services/notifications/promotional_push_handler.h"
#include "core/services/account/account_link_services.h"
#include "core/services/vpn/vpn_credentials_api_service.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

PostFrameWrapper::PostFrameWrapper(const char* name, Gtk::Widget* child, std::function<void()> afterFirstFrame)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), afterFirstFrame_(std::move(afterFirstFrame)) {
  set_name(name);
  if (child) pack_start(*child, true, true);
  show();
}

void PostFrameWrapper::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  Gtk::Widget* top = get_toplevel();
  // get_toplevel() returns the topmost ancestor even when that is no window, hence the second
  // test.
  const bool anchored = top && top->get_is_toplevel();
  if (!anchored) {
    // Clearing the flag on removal lets a later insertion run the callback again.
    inserted_ = false;
    return;
  }
  if (inserted_) return;
  inserted_ = true;
  // The guard ties the queued callback to this widget's lifetime, since it captures the widget.
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] { afterFirstFrame_(); }));
}

EmailVerificationLinkListener::EmailVerificationLinkListener(Gtk::Widget* child)
    : PostFrameWrapper(kName, child, [] {
        (void)AppServices::current().emailVerificationLinks();
        (void)AppServices::current().passwordResetLinks();
        (void)AppServices::current().vpnCredentialsResetLinks();
      }) {}

PromotionalPushLinkListener::PromotionalPushLinkListener(Gtk::Widget* child)
    : PostFrameWrapper(kName, child, [] { PromotionalPushHandler::flushPendingNavigation(); }) {}

}  // namespace nelvo

/*
 * Connects the update service, the block coordinator and the root overlay. Every coordinator
 * change leads to rebuild(), which compares the gate that is needed with the one recorded in
 * shownGate_ and touches the overlay only when they differ. The service also gets a presentation
 * host built on the same overlay, which is withdrawn in the destructor.
 */
#include "ui/components/app_update_listener.h"

#include "core/services/updates/app_update_block_coordinator.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/updates/desktop_update_service.h"
#include "platform/async/spawn.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/overlay.h"
#include "ui/components/desktop_mandatory_update_gate.h"
#include "ui/components/mandatory_update_gate.h"
#include "ui/components/update_dialog.h"

namespace nelvo {

AppUpdateListener::AppUpdateListener(Gtk::Widget* child, platform::Overlay& overlay, Sources sources)
    : Screen(kName), overlay_(overlay), sources_(std::move(sources)) {
  if (child) pack_start(*child, true, true);
  host_ = std::make_unique<RootUpdatePresentationHost>(overlay_);
  sources_.updates->setPresentationHost(host_.get());
  sources_.coordinator->bind();
  // The coordinator re-notifies every change of the service and the bootstrap.
  listen(*sources_.coordinator, [this] { rebuild(); });
  if (sources_.lifecycle) {
    listen(sources_.lifecycle->resumed(), [this] {
      // A resume before the cold check is done starts nothing, so a warm check does not run
      // alongside it.
      if (sources_.updates->coldStartDone()) platform::spawn(sources_.updates->checkForUpdate());
    });
  }
  DesktopUpdateService* updates = sources_.updates;
  // The frame callback can run after the listener is gone, so it captures the service and a token
  // instead of this.
  auto alive = aliveToken();
  platform::addPostFrameCallback(*this, [updates, alive] {
    if (!alive.expired()) platform::spawn(updates->checkForUpdateOnColdStart());
  });
  // A block may already be in force at this point, before any change is notified.
  rebuild();
  Gtk::Box::show();
}

// The service was given a bare pointer to host_, so it is reset here, before the members are
// destroyed.
AppUpdateListener::~AppUpdateListener() { sources_.updates->setPresentationHost(nullptr); }

void AppUpdateListener::rebuild() {
  if (!sources_.coordinator->isBlocking()) {
    if (shownGate_) overlay_.clearGate();
    shownGate_.reset();
    return;
  }
  const auto& mandatory = sources_.updates->mandatoryUpdate();
  // Version 2.4.0 gives "desktop:2.4.0", the bootstrap gate gives "". An unset shownGate_ equals
  // neither, so the first gate is always built, while a repeated notification keeps the existing
  // widget and its state.
  const std::string kind = mandatory ? "desktop:" + mandatory->version : "";
  if (shownGate_ == kind) return;
  shownGate_ = kind;
  Gtk::Widget& context = overlay_;
  Gtk::Widget* gate = mandatory
                          ? static_cast<Gtk::Widget*>(Gtk::manage(
                                new DesktopMandatoryUpdateGate(context, *mandatory, *sources_.updates)))
                          : Gtk::manage(new MandatoryUpdateGate(&context, *sources_.bootstrap, sources_.urlLauncher));
  overlay_.setGate(gate);
}

}  // namespace nelvo

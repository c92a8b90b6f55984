/*
 * Lets a screen start the settings model's tasks from ordinary synchronous code without waiting
 * for them. Binding stores the model pointer and the listener; the update and refresh calls then
 * spawn the matching task on that model, and do nothing while no model is bound. The static
 * helpers route an operation through the shared error handler, so its outcome arrives as a bool.
 */
#include "core/state/settings_state_mixin.h"

#include <gtkmm/widget.h>

#include "core/error_handling/error_handler.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

namespace {

platform::Task<void> awaitSettingsOperation(platform::Task<bool> running) {
  const bool done = co_await std::move(running);
  (void)done;  // the failure is logged already
}

}  // namespace

void SettingsStateMixin::bindSettingsState(Gtk::Widget& screen, SettingsStateManager& model,
                                           std::function<void()> rebuild) {
  model_ = &model;
  const platform::AliveToken alive = platform::aliveTokenOf(screen);
  Gtk::Widget* shown = &screen;
  // Token and pointer are captured by value, and the token is tested first, because the pointer
  // may be followed only while the screen lives.
  listener_ = model.addListener([alive, shown, rebuild] {
    if (!alive.expired() && rebuild && shown->get_realized()) rebuild();
  });
  if (model.state().state != SettingsState::initial) return;
  SettingsStateManager* m = &model;
  platform::addPostFrameCallback(screen, [alive, m] {
    // The state is tested again because another screen may have started the load between binding
    // and the end of this frame.
    if (alive.expired() || m->state().state != SettingsState::initial) return;
    platform::spawn(m->initialize());
  });
}

// The model pointer stays set, so updates requested afterwards still reach the model.
void SettingsStateMixin::unbindSettingsState() { listener_.reset(); }

void SettingsStateMixin::updateBackgroundOptimization(bool value) {
  if (model_) platform::spawn(model_->updateBackgroundOptimization(value));
}

void SettingsStateMixin::updateSmartCacheEnabled(bool value) {
  if (model_) platform::spawn(model_->updateSmartCacheEnabled(value));
}

void SettingsStateMixin::refreshCacheStats() {
  if (model_) platform::spawn(model_->refreshCacheStats());
}

platform::Task<bool> SettingsStateMixin::runAsyncOperation(std::function<platform::Task<void>()> operation,
                                                         std::string name) {
  // safeExecute logs the converted failure under the category.
  platform::Task<Result<void>> running = ErrorHandler::safeExecute<void>(std::move(operation), "settings", name);
  Result<void> done = co_await std::move(running);
  co_return done.isSuccess();
}

void SettingsStateMixin::handleAsyncOperation(std::function<platform::Task<void>()> operation, std::string name) {
  platform::spawn(awaitSettingsOperation(runAsyncOperation(std::move(operation), std::move(name))));
}

}  // namespace nelvo

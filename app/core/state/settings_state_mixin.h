#pragma once
// Binds a screen to the settings model: the screen rebuilds on every change
// of the snapshot while it is shown, and the model's first load starts at the
// end of the screen's first frame (only while the model is still initial, so
// the model loads once per process, or again after a reset).
#include <functional>
#include <string>

#include "core/state/settings_state_manager.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class SettingsStateMixin {
 public:
  virtual ~SettingsStateMixin() = default;

 protected:
  // `rebuild` runs on each change while `screen` is shown.
  void bindSettingsState(Gtk::Widget& screen, SettingsStateManager& model, std::function<void()> rebuild);
  // Stops listening (the screen's disposal).
  void unbindSettingsState();

  const SettingsStateData& settingsSnapshot() const { return model_->state(); }
  SettingsStateManager& settingsModel() const { return *model_; }
  void updateBackgroundOptimization(bool value);
  void updateSmartCacheEnabled(bool value);
  void refreshCacheStats();

  // Runs `operation` detached; a failure is logged under "settings" with
  // the operation's name and shown to nobody.
  static void handleAsyncOperation(std::function<platform::Task<void>()> operation, std::string name);
  // The same, awaitable: true when the operation succeeded.
  static platform::Task<bool> runAsyncOperation(std::function<platform::Task<void>()> operation, std::string name);

 private:
  SettingsStateManager* model_ = nullptr;
  platform::ListenerHandle listener_;
};

}  // namespace nelvo

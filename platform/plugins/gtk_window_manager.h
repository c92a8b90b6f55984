/*
 * Declares the GTK implementation of WindowManager, which keeps a non-owning window pointer, an
 * event stream and the few settings GTK is not asked for again. Commands arrive through the
 * overrides, while GTK signals enter through the public handle methods and leave through events().
 */
#pragma once
// WindowManager over a GtkWindow.
#include <memory>

#include "platform/plugins/window_manager.h"

typedef struct _GtkWindow GtkWindow;

namespace nelvo::platform {

class PluginRegistrar;

class GtkWindowManager final : public WindowManager {
 public:
  // `window` may be null (every call is then a no-op); the manager follows the
  // window's lifetime and ignores calls after it was destroyed.
  explicit GtkWindowManager(GtkWindow* window);
  ~GtkWindowManager() override;

  Stream<WindowEvent> events() const override { return events_.stream(); }
  Task<void> waitUntilReadyToShow(WindowOptions options) override;
  Task<void> setSize(WindowSize size) override;
  Task<WindowSize> getSize() override;
  Task<void> setMinimumSize(WindowSize size) override;
  Task<void> setMaximumSize(WindowSize size) override;
  Task<void> setResizable(bool resizable) override;
  Task<bool> isResizable() override;
  Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) override;
  Task<void> setAsFrameless() override;
  Task<void> center() override;
  Task<void> show() override;
  Task<void> hide() override;
  Task<bool> isVisible() override;
  Task<void> focus() override;
  Task<void> minimize() override;
  Task<bool> isMaximized() override;
  Task<void> unmaximize() override;
  Task<void> setSkipTaskbar(bool skip) override;
  Task<void> setPreventClose(bool prevent) override;
  Task<bool> isPreventClose() override;
  Task<void> startDragging() override;
  Task<void> destroy() override;

  // Turns null once the window is destroyed, so callers should fetch it afresh instead of keeping
  // it.
  GtkWindow* window() const { return window_; }

  // Signal entry points (public for the C callbacks).
  bool handleDelete();
  void handleWindowState(unsigned changedMask, unsigned newState);
  void handleConfigure(int x, int y, int width, int height);
  void handleFocus(bool in);

 private:
  void applyGeometryHints();

  // GObject holds the address of this field to clear it, so the manager must stay where it was
  // constructed.
  GtkWindow* window_;
  StreamController<WindowEvent> events_;
  bool preventClose_ = false;
  // An empty value means no limit. Both limits are kept because the geometry hints are replaced as
  // a whole.
  std::optional<WindowSize> minimum_;
  std::optional<WindowSize> maximum_;
  // A negative lastWidth_ marks that no configure has arrived yet; handleConfigure then records
  // the geometry without adding events.
  int lastX_ = -1, lastY_ = -1, lastWidth_ = -1, lastHeight_ = -1;
};

void registerWindowManagerPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
